#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velk::test {

// A loopback server that answers every request with a head and then a body that may never end: for
// the answers of a broken or hostile host that a client must stop reading. An endless body follows
// its first bytes with "0," for as long as the client takes them, as a plain stream or in chunks;
// the server counts the body bytes the client was handed, so a test can tell whether the client
// stopped or read on. Small socket buffers keep what the system holds in between from blurring
// that count. Runs in its own thread, one connection at a time.
class StreamingServer {
public:
    enum class Body { finite, endless, endlessChunked };

    // head: the status line and header lines, each ending with "\r\n", without the blank line.
    StreamingServer(std::string head, std::string body, Body kind)
        : m_head(std::move(head))
        , m_body(std::move(body))
        , m_kind(kind)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~StreamingServer()
    {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Body bytes of the last answer that the client's side took from this one.
    std::uint64_t bodyBytesSent() const { return m_sent; }

private:
    // Where an endless body stops all the same, so that a client that never stops cannot hang a
    // test: far beyond any cap a client sets.
    static constexpr std::uint64_t kGiveUpAfter = std::uint64_t(1) << 30;

    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int small = 16 * 1024;
            ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            readHead(client);
            m_sent = 0;
            answer(client);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    void answer(int client)
    {
        if (!sendAll(client, m_head + "\r\n")) {
            return;
        }
        const bool chunked = m_kind == Body::endlessChunked;
        if (!sendBody(client, m_body, chunked) || m_kind == Body::finite) {
            return;
        }
        std::string filler;
        for (int i = 0; i < 8192; ++i) {
            filler += "0,";
        }
        while (!m_stopping && m_sent < kGiveUpAfter && sendBody(client, filler, chunked)) {
        }
    }

    bool sendBody(int client, const std::string& bytes, bool chunked)
    {
        if (bytes.empty()) {
            return true;
        }
        if (!chunked) {
            return sendAll(client, bytes, true);
        }
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return sendAll(client, size) && sendAll(client, bytes, true) && sendAll(client, "\r\n");
    }

    bool sendAll(int client, const std::string& bytes, bool body = false)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
            if (body) {
                m_sent += static_cast<std::uint64_t>(n);
            }
        }
        return true;
    }

    static void readHead(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string m_head;
    std::string m_body;
    Body m_kind;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::thread m_thread;
};

} // namespace velk::test
