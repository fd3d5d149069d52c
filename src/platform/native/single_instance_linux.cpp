#include "platform/native/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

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

using Clock = std::chrono::steady_clock;

// How long a second start keeps trying to reach a running launcher that does not take its
// arguments; then it gives up and says so.
constexpr auto kPatience = std::chrono::seconds(2);
// Between two tries: a launcher that dropped the connection or has a full queue gets a moment.
constexpr auto kRetryPause = std::chrono::milliseconds(200);

enum class Reach {
    nobody,    // no socket, or nobody listens on it (a launcher that ended without cleaning up)
    busy,      // a launcher listens but has not accepted connections for a while
    connected, // to a launcher of our own user
};

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether fd became ready for events (or failed, which the next call tells) before the deadline.
bool waitUntil(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd wait{fd, events, 0};
        const int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready == 1;
    }
}

// Never blocks: a hung launcher must not hold a second start for ever.
Reach reach(const std::string& socketPath, int& fd)
{
    fd = -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return Reach::nobody;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        return Reach::nobody;
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket);
        return error == EAGAIN || error == EINPROGRESS ? Reach::busy : Reach::nobody;
    }
    // Talk only to a launcher of our own user.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(socket);
        return Reach::nobody;
    }
    fd = socket;
    return Reach::connected;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntil(fd, POLLOUT, deadline)) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// The running launcher answers once it has the arguments and has come to the front.
bool awaitAck(int fd, Clock::time_point deadline)
{
    while (waitUntil(fd, POLLIN, deadline)) {
        std::uint8_t ack = 0;
        const ssize_t n = ::recv(fd, &ack, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return n == 1 && ack == kHandOverAck;
    }
    return false;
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
    int fd = -1;
    const Reach reached = reach(socketPath, fd);
    if (fd >= 0) {
        ::close(fd);
    }
    return reached != Reach::nobody;
}

HandOver handOverToRunningInstance(const std::string& windowClass, const std::string& title,
                                   const std::vector<std::string>& arguments)
{
    if (title.empty()) {
        return HandOver::noInstance;
    }
    const std::string path = instanceSocketPath(windowClass, title);
    const std::vector<std::uint8_t> message = encodeHandOver(arguments);
    const Clock::time_point deadline = Clock::now() + kPatience;
    for (;;) {
        int fd = -1;
        const Reach reached = reach(path, fd);
        if (reached == Reach::nobody) {
            // Also after earlier tries: the running launcher has ended in the meantime.
            return HandOver::noInstance;
        }
        if (message.size() > kMaxHandOverBytes) {
            if (fd >= 0) {
                ::close(fd);
            }
            return HandOver::tooLong;
        }
        if (reached == Reach::connected) {
            // Closing without an answer tells the launcher, should it get to the message later, that
            // this start has given up: it then drops the message instead of acting on it.
            const bool taken = sendAll(fd, message, deadline) && awaitAck(fd, deadline);
            ::close(fd);
            if (taken) {
                return HandOver::taken;
            }
        }
        if (Clock::now() + kRetryPause >= deadline) {
            return HandOver::notTaken;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace velk::native
