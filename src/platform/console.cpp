#include "platform/console.h"

#include <cstdio>

namespace velk::console {

namespace {
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> current;
    return current;
}
} // namespace

void line(const QString& text)
{
    if (sink()) {
        sink()(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setSink(std::function<void(const QString&)> newSink)
{
    sink() = std::move(newSink);
}

} // namespace velk::console
