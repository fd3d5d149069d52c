#pragma once

#include <QLoggingCategory>

namespace velk {

// The host: its window, the single instance and the version channel.
Q_DECLARE_LOGGING_CATEGORY(lcHost)

} // namespace velk
