#include "platform/error_sink.h"

#include <stdexcept>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcErrors, "velk.errors")

namespace velk::errors {

namespace {
Handler& handler()
{
    static Handler current;
    return current;
}
} // namespace

QString describe(std::exception_ptr error)
{
    if (!error) {
        return QStringLiteral("unknown error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void report(std::exception_ptr error, const QString& context)
{
    if (handler()) {
        handler()(error, context);
        return;
    }
    qCWarning(lcErrors).noquote() << context << describe(error);
}

void report(const QString& message)
{
    report(std::make_exception_ptr(std::runtime_error(message.toStdString())), QString());
}

void setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace velk::errors
