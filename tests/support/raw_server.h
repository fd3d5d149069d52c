#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velk::test {

// A loopback server that answers every request with the exact bytes it is given and then closes
// the connection: for the answers no well-behaved server library writes (a body cut off without a
// length, a redirect to file://, a 206 to a plain GET). Runs in its own thread, so the client's
// event loop never waits for it. Listens on all addresses, so that 0.0.0.0 reaches it too: an
// address that is this machine without being a loopback one.
class RawServer {
public:
    using Answer = std::function<std::string(const std::string& request)>;

    // A server that speaks first answers as soon as a connection opens, without waiting for a
    // request: for a client that waits for the server, such as one that expects a TLS handshake.
    enum class Turn { afterRequest, speaksFirst };

    explicit RawServer(Answer answer, Turn turn = Turn::afterRequest)
        : m_answer(std::move(answer))
        , m_turn(turn)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 16);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~RawServer()
    {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }

    // Every request's head and body as it arrived.
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const std::string request = m_turn == Turn::speaksFirst ? std::string() : readRequest(client);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            const std::string answer = m_answer(request);
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            // Closed at once: the client may keep its end for reuse, and this server serves one
            // request per connection.
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    static std::string readRequest(int client)
    {
        std::string request;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return request;
            }
            request.append(buffer, static_cast<std::size_t>(n));
            headEnd = request.find("\r\n\r\n");
        }
        std::size_t length = 0;
        if (const auto at = request.find("\r\nContent-Length: "); at != std::string::npos && at < headEnd) {
            length = std::stoul(request.substr(at + 18));
        }
        while (request.size() < headEnd + 4 + length) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        return request;
    }

    Answer m_answer;
    Turn m_turn;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace velk::test
