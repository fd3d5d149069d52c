#include "platform/native/desktop_entry_files.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velk::native {

namespace {
// As many as the system itself follows before it gives up (ELOOP).
constexpr int kMaxLinkHops = 40;
} // namespace

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        throw std::runtime_error("HOME is not set");
    }
    return home;
}

fs::path xdgHome(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return value;
    }
    return homeFolder() / fallback;
}

std::string readTextFile(const fs::path& path)
{
    // Absent is empty; a file that is there but cannot be read is an error, or the rewrite that
    // follows would replace it with only our own lines.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

void writeFileAtomically(const fs::path& path, const std::string& text, fs::perms permissions)
{
    // A symbolic link (a mimeapps.list kept with the person's other dotfiles) stays one: the file
    // it leads to is what gets replaced.
    fs::path target = path;
    for (int hops = 0; fs::is_symlink(target); ++hops) {
        if (hops == kMaxLinkHops) {
            throw std::runtime_error("too many symbolic links: " + path.string());
        }
        const fs::path link = fs::read_symlink(target);
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    fs::create_directories(target.parent_path());
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    fs::permissions(temporary, permissions);
    fs::rename(temporary, target);
}

} // namespace velk::native
