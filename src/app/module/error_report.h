#pragma once

#include <exception>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

class ApiResult;

// The launcher's one door to the error-report service.
class ErrorModule {
public:
    // Sends "(<environment>/<user id>) <message>"; "null" stands for a user id not known yet.
    // Nothing is sent in the "dev" environment.
    static QCoro::Task<void> sentryCapture(QString message, std::optional<QString> stackTrace = std::nullopt);
    // Sends the report of a failed request without waiting for it to go out; an answer sends nothing.
    static void reportFailure(const ApiResult& result);

    // The player-facing message for a failed file operation: errorAccess5 when access was refused,
    // errorAccess32 when the file is in use, else errorSystem when showSystem is set.
    static std::optional<QString> commonErrorMsg(const QString& errorText, bool showSystem = false);
    static std::optional<QString> commonErrorMsg(std::exception_ptr error, bool showSystem = false);
};

} // namespace velk
