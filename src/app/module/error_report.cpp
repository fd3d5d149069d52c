#include "app/module/error_report.h"

#include <algorithm>
#include <cerrno>

#include <QRegularExpression>

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/sentry_client.h"
#include "app/rest_api/api_method.h"
#include "platform/error_sink.h"
#include "platform/task.h"

namespace velk {

namespace {
// The system's error numbers, as failed file operations spell them ("errno = 13").
bool hasErrno(const QString& text, std::initializer_list<int> numbers)
{
    static const QRegularExpression pattern(QStringLiteral("errno = (\\d+)"));
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const int number = matches.next().captured(1).toInt();
        if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) {
            return true;
        }
    }
    return false;
}
} // namespace

QCoro::Task<void> ErrorModule::sentryCapture(QString message, std::optional<QString> stackTrace)
{
    const QString environment = AuthModule::currentEnv();
    if (environment == QLatin1String("dev")) {
        co_return;
    }
    const std::optional<qint64> uid = AuthModule::uid();
    const QString text = QLatin1Char('(') + environment + QLatin1Char('/') +
                         (uid ? QString::number(*uid) : QStringLiteral("null")) + QStringLiteral(") ") +
                         message;
    SentryClient::instance().captureException(text, stackTrace);
}

void ErrorModule::reportFailure(const ApiResult& result)
{
    if (!result.ok()) {
        startTask(sentryCapture(result.reportText()), QStringLiteral("reporting a ") + result.method());
    }
}

std::optional<QString> ErrorModule::commonErrorMsg(const QString& errorText, bool showSystem)
{
    // The Windows codes as a plain text test (5: access denied, 32: in use), and this system's own:
    // refused (EPERM, EACCES, EROFS) and busy (ETXTBSY, EBUSY).
    if (errorText.contains(QLatin1String("errno = 5")) || hasErrno(errorText, {EPERM, EACCES, EROFS})) {
        return Messages::text("errorAccess5");
    }
    if (errorText.contains(QLatin1String("errno = 32")) || hasErrno(errorText, {ETXTBSY, EBUSY})) {
        return Messages::text("errorAccess32");
    }
    if (showSystem) {
        return Messages::text("errorSystem");
    }
    return std::nullopt;
}

std::optional<QString> ErrorModule::commonErrorMsg(std::exception_ptr error, bool showSystem)
{
    return commonErrorMsg(errors::describe(error), showSystem);
}

} // namespace velk
