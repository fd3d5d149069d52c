/*
 * Splits command lines by Windows quoting rules, and starts, kills and looks up processes through
 * system calls and /proc. To start a program, findProgram picks its path and the offset where its
 * arguments begin, splitCommandLine cuts up the remainder, and a double fork detaches the program
 * while a pipe reports whether exec worked. Killing by name and finding who has a file open both
 * walk the numeric entries of /proc and skip the calling process. No state is kept between calls.
 */
#include "platform/native/processes.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velk::native {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Directories can carry the execute bit too, so the regular-file test is what stops findProgram
// from settling on a folder such as /opt/my.
bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program part of a command line and where its arguments start.
bool findProgram(const std::string& commandLine, std::string& program, std::size_t& rest)
{
    std::size_t start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start])) {
        ++start;
    }
    if (start == commandLine.size()) {
        return false;
    }
    // A missing closing quote makes the rest of the line the program and sets rest to the line's
    // size, which is still a valid start for substr. Whether a quoted path can be executed is not
    // tested here; startProcess does that.
    if (commandLine[start] == '"') {
        const std::size_t close = commandLine.find('"', start + 1);
        program =
            commandLine.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
        rest = close == std::string::npos ? commandLine.size() : close + 1;
        return !program.empty();
    }
    // Unquoted: "/opt/my games/v1/game arg" may mean /opt/my, /opt/my games/v1/game, ... Take
    // the shortest prefix that names a program, as the system does; the whole line comes last.
    for (std::size_t end = start; end <= commandLine.size(); ++end) {
        if (end == commandLine.size() || isBlank(commandLine[end])) {
            std::string candidate = commandLine.substr(start, end - start);
            if (isExecutableFile(candidate)) {
                program = std::move(candidate);
                rest = end;
                return true;
            }
        }
    }
    return false;
}

// Reads a whole small file (a /proc entry).
std::string readSmallFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

// Signal 0 delivers nothing and only asks whether the process exists. Other errors than ESRCH mean
// it is still there.
bool isGone(pid_t pid)
{
    if (::kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    // A killed process that nobody has reaped yet is gone as far as we care.
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name in parentheses, and that name may itself contain
    // ")". Searching from the end copes with this: in "42 (a) b) Z 1" the last ")" is found, and
    // two characters on stands Z, a zombie.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine, bool firstIsProgram)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(commandLine[i])) {
            ++i;
        }
    };
    skipBlanks();
    if (firstIsProgram && i < n) {
        std::string program;
        if (commandLine[i] == '"') {
            const std::size_t close = commandLine.find('"', i + 1);
            program =
                commandLine.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? n : close + 1;
        } else {
            while (i < n && !isBlank(commandLine[i])) {
                program += commandLine[i++];
            }
        }
        arguments.push_back(std::move(program));
        skipBlanks();
    }
    // Each round builds one argument. Quotes only switch blank handling on and off, so a"b c"d
    // gives the single argument ab cd, and "" alone gives an empty one.
    while (i < n) {
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            if (commandLine[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    // 2n backslashes and a quote: n backslashes, then the quote acts; 2n+1: a literal quote.
                    argument.append(slashes / 2, '\\');
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // two, one backslash is added and the quote stays unread, so the next round
                    // treats it as a delimiter.
                    if (slashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
            } else if (commandLine[i] == '"') {
                // Inside quotes a doubled quote stands for one literal quote, and the quoted part
                // goes on.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += commandLine[i++];
            }
        }
        arguments.push_back(std::move(argument));
        skipBlanks();
    }
    return arguments;
}

bool startProcess(const std::string& commandLine)
{
    std::string program;
    std::size_t rest = 0;
    if (!findProgram(commandLine, program, rest) || !isExecutableFile(program)) {
        return false;
    }
    // The program has already been cut off, so the remainder is split with firstIsProgram false;
    // the program then goes back in front as argv[0].
    std::vector<std::string> arguments = splitCommandLine(commandLine.substr(rest), false);
    arguments.insert(arguments.begin(), program);
    // These pointers refer into the strings of arguments, which must stay unchanged until exec.
    // Everything that allocates is done before the fork, because the child may not allocate safely
    // if another thread held the heap lock.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    // O_CLOEXEC is what makes success visible: exec closes the last write end, and the parent then
    // reads end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. A second fork leaves the program to init,
        // so it never waits on us and outlives us.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 127 : 0);
        }
        // No handle of ours leaks into the program.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(program.c_str(), argv.data());
        // Saved at once, since write can change errno.
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent's own write end is closed by now; otherwise the read below would never see end of
    // file. The middle child exits right after its fork, so this wait is short and leaves no
    // zombie.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Success needs both: the middle child exited with 0, so the second fork worked, and the pipe
    // ended without data. Any bytes read are the errno of a failed exec.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool killProcessesByImageName(const std::string& imageName, std::chrono::milliseconds cap)
{
    // Names are compared with the last path component, which can never contain a slash.
    if (imageName.empty() || imageName.find('/') != std::string::npos) {
        return false;
    }
    std::error_code error;
    fs::directory_iterator processes("/proc", error);
    if (error) {
        return false;
    }
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    std::vector<pid_t> killed;
    for (const fs::directory_entry& entry : processes) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole entry name must be a number, which leaves out /proc entries such as "self" or
        // "meminfo".
        if (parseError != std::errc() || end != name.data() + name.size() || pid == self) {
            continue;
        }
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        std::error_code linkError;
        std::string executable = fs::read_symlink(entry.path() / "exe", linkError).filename().string();
        if (linkError) {
            continue;
        }
        // Linux adds this suffix to the link when the executable has been removed or replaced
        // while running. Without cutting it off, "game (deleted)" would not match "game".
        constexpr std::string_view kDeleted = " (deleted)";
        if (executable.ends_with(kDeleted)) {
            executable.resize(executable.size() - kDeleted.size());
        }
        if (executable == imageName && ::kill(pid, SIGKILL) == 0) {
            killed.push_back(pid);
        }
    }
    // One deadline covers all the killed processes together. A cap of zero still sends the signals
    // but skips the waiting.
    const auto deadline = std::chrono::steady_clock::now() + cap;
    while (!killed.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(killed, isGone);
        if (!killed.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Also reached when the cap ran out with some processes still present.
    return true;
}

std::vector<ProcessUse> processesUsing(const std::string& path)
{
    std::vector<ProcessUse> users;
    std::error_code error;
    // The links under /proc/<pid>/fd hold resolved absolute paths, so a relative path or one
    // through a symlink has to be resolved before the two can be compared.
    const fs::path wanted = fs::weakly_canonical(path, error);
    if (error) {
        return users;
    }
    const pid_t self = ::getpid();
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        std::uint32_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() ||
            static_cast<pid_t>(pid) == self) {
            continue;
        }
        // A folder that cannot be opened sets this error and yields an empty iteration, so the
        // process is passed over.
        std::error_code unreadable;
        // Processes of other users cannot be looked into, which is as it should be.
        for (const fs::directory_entry& open : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(open.path(), gone) == wanted) {
                std::ifstream comm(process.path() / "comm");
                std::string command;
                std::getline(comm, command);
                users.push_back(ProcessUse{command, pid});
                // One match is enough: a process with several descriptors on the file is listed
                // once.
                break;
            }
        }
    }
    return users;
}

} // namespace velk::native
