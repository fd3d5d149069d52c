#include "platform/platform_log_categories.h"

namespace velk {

Q_LOGGING_CATEGORY(lcErrors, "velk.errors")
Q_LOGGING_CATEGORY(lcSettings, "velk.settings")

} // namespace velk
