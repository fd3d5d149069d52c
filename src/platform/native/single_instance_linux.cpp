#include "platform/native/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velk::native {

namespace {

// A folder that belongs to this user alone, or "".
std::string privateFolder()
{
    const uid_t me = ::getuid();
    auto ours = [me](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == me &&
               (info.st_mode & 077) == 0;
    };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && ours(runtime)) {
        return runtime;
    }
    const std::string fallback = "/tmp/velk-launcher-" + std::to_string(me);
    ::mkdir(fallback.c_str(), 0700);
    // Someone else's folder (or a link) under that name is never used.
    return ours(fallback) ? fallback : std::string();
}

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

int connectTo(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Talk only to a launcher of our own user.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string instanceSocketPath(const std::string& windowClass, const std::string& title)
{
    const std::string folder = privateFolder();
    if (folder.empty()) {
        return {};
    }
    char name[40];
    std::snprintf(name, sizeof name, "/velk-%016llx.sock",
                  static_cast<unsigned long long>(fnv1a(windowClass + '\n' + title)));
    return folder + name;
}

bool isInstanceListening(const std::string& socketPath)
{
    const int fd = connectTo(socketPath);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool handOverToRunningInstance(const std::string& windowClass, const std::string& title,
                               const std::vector<std::string>& arguments)
{
    if (title.empty()) {
        return false;
    }
    const int fd = connectTo(instanceSocketPath(windowClass, title));
    if (fd < 0) {
        return false;
    }
    bool taken = false;
    const std::vector<std::uint8_t> message = encodeHandOver(arguments);
    if (message.size() <= kMaxHandOverBytes && sendAll(fd, message)) {
        // The running launcher answers once it has the arguments and has come to the front.
        pollfd wait{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, 5000);
        } while (ready < 0 && errno == EINTR);
        std::uint8_t ack = 0;
        taken = ready == 1 && ::recv(fd, &ack, 1, 0) == 1 && ack == kHandOverAck;
    }
    ::close(fd);
    return taken;
}

} // namespace velk::native
