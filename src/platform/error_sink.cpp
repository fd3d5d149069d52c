#include "platform/error_sink.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <execinfo.h>
#endif

#include <QStringList>

#include "platform/platform_log_categories.h"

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

#ifdef _WIN32
// Each frame as its module and the offset into it ("velk_launcher.exe+0x1a2b3"), which a build's
// map file or debug information turns into a function; the process has no symbols of its own.
QString stackTrace()
{
    void* frames[64];
    const USHORT count = CaptureStackBackTrace(0, 64, frames, nullptr);
    QStringList lines;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH] = {};
        const auto address = reinterpret_cast<quintptr>(frames[i]);
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module) &&
            GetModuleFileNameW(module, path, MAX_PATH) > 0) {
            const QString name = QString::fromWCharArray(path).section(QLatin1Char('\\'), -1);
            lines.append(
                QStringLiteral("%1+0x%2").arg(name).arg(address - reinterpret_cast<quintptr>(module), 0, 16));
        } else {
            lines.append(QStringLiteral("0x%1").arg(address, 0, 16));
        }
    }
    return lines.join(QLatin1Char('\n'));
}
#else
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
#endif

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
