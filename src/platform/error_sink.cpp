#include "platform/error_sink.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include <execinfo.h>

#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcErrors, "velk.errors")

namespace velk::errors {

namespace {
Handler& handler()
{
    static Handler current;
    return current;
}

struct Waiting {
    std::exception_ptr error;
    QString context;
};

std::vector<Waiting>& waiting()
{
    static std::vector<Waiting> reports;
    return reports;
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

QString stackTrace()
{
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i) {
        lines.append(QString::fromLocal8Bit(symbols[i]));
    }
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void report(std::exception_ptr error, const QString& context)
{
    if (handler()) {
        handler()(error, context);
        return;
    }
    qCWarning(lcErrors).noquote() << context << describe(error);
    // The first ones tell most: a failure at start-up is usually the cause of those after it.
    if (waiting().size() < kMaxWaiting) {
        waiting().push_back(Waiting{error, context});
    }
}

void report(const QString& message)
{
    report(std::make_exception_ptr(std::runtime_error(message.toStdString())), QString());
}

void setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
    if (!handler()) {
        return;
    }
    // Taken out first: the handler may itself report.
    const std::vector<Waiting> reports = std::exchange(waiting(), {});
    for (const Waiting& waited : reports) {
        handler()(waited.error, waited.context);
    }
}

} // namespace velk::errors
