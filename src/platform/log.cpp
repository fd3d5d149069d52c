#include "platform/log.h"

namespace velk {

Q_LOGGING_CATEGORY(lcErrors, "velk.errors")
Q_LOGGING_CATEGORY(lcSettings, "velk.settings")

} // namespace velk
