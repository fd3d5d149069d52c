#include "host/host_log_categories.h"

namespace velk {

Q_LOGGING_CATEGORY(lcHost, "velk.host")

} // namespace velk
