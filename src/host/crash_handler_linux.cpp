#include "host/crash_handler.h"

#include <csignal>
#include <cstring>
#include <string>

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace velk::crash {

namespace {

// A fault's handler may call only async-signal-safe functions: no allocation, no stdio, no locks.
// The folder and version are therefore copied into fixed buffers ahead, and the file's name is
// put together with plain arithmetic.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathCapacity = 4096;
constexpr int kMaxFrames = 128;

char g_folder[kPathCapacity];
const char* g_version = "";
volatile sig_atomic_t g_reporting = 0;

// A stack of its own, so that a stack overflow still gets its report written.
alignas(16) char g_signalStack[64 * 1024];

class Text {
public:
    Text(char* buffer, std::size_t capacity)
        : m_buffer(buffer)
        , m_capacity(capacity)
    {
    }

    void add(const char* text)
    {
        while (*text != '\0' && m_length + 1 < m_capacity) {
            m_buffer[m_length++] = *text++;
        }
        m_buffer[m_length] = '\0';
    }

    void addNumber(unsigned long long value, int width = 1)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < static_cast<int>(sizeof digits));
        for (; count < width && count < static_cast<int>(sizeof digits); ++count) {
            digits[count] = '0';
        }
        char reversed[2] = {0, 0};
        while (count > 0) {
            reversed[0] = digits[--count];
            add(reversed);
        }
    }

    std::size_t length() const { return m_length; }

private:
    char* m_buffer;
    std::size_t m_capacity;
    std::size_t m_length = 0;
};

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// The UTC date and time of `seconds` since the epoch, "YYYYMMDD-HHMMSS", without gmtime (which
// may take a lock): the civil calendar from a day count.
void addUtcTime(Text& text, long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    text.addNumber(static_cast<unsigned long long>(year), 4);
    text.addNumber(static_cast<unsigned long long>(month), 2);
    text.addNumber(static_cast<unsigned long long>(day), 2);
    text.add("-");
    text.addNumber(static_cast<unsigned long long>(rest / 3600), 2);
    text.addNumber(static_cast<unsigned long long>(rest / 60 % 60), 2);
    text.addNumber(static_cast<unsigned long long>(rest % 60), 2);
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeReport(int signal)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char path[kPathCapacity + 64];
    Text name(path, sizeof path);
    name.add(g_folder);
    name.add("crash-");
    addUtcTime(name, now.tv_sec);
    name.add("-");
    name.addNumber(static_cast<unsigned long long>(::getpid()));
    name.add(".txt");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    char header[256];
    Text line(header, sizeof header);
    line.add("velk_launcher ");
    line.add(g_version);
    line.add(" crashed: ");
    line.add(signalName(signal));
    line.add(" (signal ");
    line.addNumber(static_cast<unsigned long long>(signal));
    line.add(")\nstack:\n");
    writeAll(fd, header, line.length());
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t*, void*)
{
    // A fault inside the report (or a second thread's) ends the process as it would have.
    if (g_reporting == 0) {
        g_reporting = 1;
        writeReport(signal);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

} // namespace

void installHandler(const std::filesystem::path& folder, const char* version)
{
    std::string prefix = folder.string();
    if (prefix.empty() || prefix.size() + 2 > kPathCapacity) {
        return;
    }
    if (prefix.back() != '/') {
        prefix += '/';
    }
    std::memcpy(g_folder, prefix.c_str(), prefix.size() + 1);
    g_version = version;

    // The first backtrace() loads the unwinder, which allocates; in the handler that would be too late.
    void* frames[4];
    ::backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = g_signalStack;
    stack.ss_size = sizeof g_signalStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace velk::crash
