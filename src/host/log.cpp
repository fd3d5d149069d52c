#include "host/log.h"

namespace velk {

Q_LOGGING_CATEGORY(lcHost, "velk.host")

} // namespace velk
