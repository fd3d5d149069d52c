#pragma once

#include <cstddef>
#include <exception>
#include <functional>

#include <QString>

namespace velk::errors {

// Where failures that nothing else handles end up: the console by default, the error-report
// client once it has been set up.
using Handler = std::function<void(std::exception_ptr error, const QString& context)>;

// Without a handler the report goes to the console and also waits for the next handler (the
// settings are read before the error-report client exists); only the first kMaxWaiting wait.
void report(std::exception_ptr error, const QString& context);
void report(const QString& message);

inline constexpr std::size_t kMaxWaiting = 20;

// A handler first receives the reports that waited for it. An empty handler restores the console.
void setHandler(Handler handler);

// The text form of an exception, as callers and reports show it.
QString describe(std::exception_ptr error);

// The calling thread's stack, one frame a line, for a report. Taken where a failure is caught, it
// shows which operation failed.
QString stackTrace();

} // namespace velk::errors
