#pragma once

#include <QLoggingCategory>

namespace velk {

// Failures handed to the error sink.
Q_DECLARE_LOGGING_CATEGORY(lcErrors)
// The settings file and the app state kept in it.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

} // namespace velk
