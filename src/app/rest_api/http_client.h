#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace velk {

class CancelToken;

// Response headers: lower-case names, every value in order.
using HttpHeaders = std::map<QString, QStringList>;

struct HttpRequest {
    QByteArray method = "GET";
    QByteArray url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // Sent as the accept-encoding header; the body is then decoded if the server compressed it.
    std::optional<QByteArray> acceptEncoding;
    // For a successful status (2xx), the body goes here instead of into memory: bodyStart once,
    // before the first byte (also for an empty body), then write for every chunk. Returning
    // false from bodyStart, or `refused` from write, aborts the transfer.
    enum class Take {
        taken,   // the chunk is the sink's
        later,   // the sink is full: the transfer waits, and the same chunk comes again once the
                 // sink calls the resume function it was given
        refused, // the transfer ends
    };
    std::function<bool(int status, const HttpHeaders& headers)> bodyStart;
    std::function<Take(const char* data, std::size_t size)> write;
    // Given to the sink before the transfer starts, for a sink that may answer `later`: it wakes the
    // waiting transfer. Callable from any thread, also after the transfer is gone.
    std::function<void(std::function<void()> resume)> takeResume;
    std::shared_ptr<CancelToken> cancelToken;
    // A body that no sink takes is held in memory up to this many bytes: the transfer fails
    // (tooLarge) the moment it passes them, or at once when the answer announces a longer one.
    static constexpr std::size_t kMemoryBodyCap = 16 * 1024 * 1024;
    std::size_t memoryBodyCap = kMemoryBodyCap;
    // A transfer that receives nothing for this long fails.
    int stallSeconds = 60;
    // Program files and their lists: the address the redirects end at must be a trusted source
    // (https, or http on this machine), or the transfer fails before a byte is kept.
    bool trustedSourceOnly = false;
};

// Why a transfer did not complete.
enum class TransferFailure {
    none,
    // No connection, or it broke off before the answer was whole.
    connectionError,
    // Nothing of an answer arrived in time.
    connectionTimeout,
    // The answer began, then stopped coming.
    receiveTimeout,
    // The secure connection could not be made or its certificate was not accepted.
    badCertificate,
    // The launcher's own rules stopped it: a scheme it does not speak, a source it does not trust
    // for program files, a header it will not send.
    refused,
    // The caller's sink took no more of the body.
    writeAborted,
    // The body held in memory passed the request's cap.
    tooLarge,
    cancelled,
    other
};

// How a transfer ended. The body is held in memory only when no sink took it.
struct HttpResult {
    enum class Outcome { completed, cancelled, failed };
    Outcome outcome = Outcome::failed;
    TransferFailure failure = TransferFailure::other;
    QString errorText;
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

// Where requests go out. `system` takes the proxy the environment names (http_proxy, https_proxy,
// all_proxy, no_proxy, as libcurl reads them); `direct` ignores it; the other kinds name a proxy of
// the player's choice, which then carries every request, loopback ones included.
struct ProxySetting {
    enum class Kind { system, direct, http, https, socks5 };
    Kind kind = Kind::system;
    QString host;
    int port = 0;
    QString user;
    // Handed to libcurl on its own, never inside an address: libcurl's error texts and the effective
    // address would carry it otherwise.
    QString password;

    bool isExplicit() const { return kind == Kind::http || kind == Kind::https || kind == Kind::socks5; }
    // The proxy's address without credentials, e.g. "socks5h://proxy.example:1080" (names are
    // resolved by a SOCKS proxy, so that it also reaches hosts only it can resolve); empty unless
    // explicit.
    QString address() const;
    bool operator==(const ProxySetting&) const = default;
};

// The launcher's one HTTP client: a libcurl multi handle driven by the UI thread's event loop.
// Every transfer is awaited; none blocks the loop.
class HttpClient : public QObject {
    Q_OBJECT
public:
    static HttpClient& instance();
    ~HttpClient() override;
    // The transfer library and what it stands on, as it names itself: "libcurl/7.88.1 OpenSSL/3.0.11 ...".
    static QString libraryVersion();

    QCoro::Task<HttpResult> send(HttpRequest request);
    // Transfers started and not ended yet.
    std::size_t inFlight() const { return m_transfers.size(); }

    // One budget of received bytes per second shared by every transfer, 0 for none. Applies to the
    // transfers already running too.
    void setRateLimit(qint64 bytesPerSecond);
    qint64 rateLimit() const { return m_rateLimit; }
    // For the requests started from now on.
    void setProxy(ProxySetting proxy);
    const ProxySetting& proxy() const { return m_proxy; }

    class Transfer;
    struct Callbacks;

private:
    HttpClient();
    void start(Transfer* transfer);
    // libcurl and the multi handle, on the first transfer; false (and why) when it cannot be had.
    bool startLibrary(QString* why);
    void abort(Transfer* transfer);
    void resume(quint64 id);
    void watch(int socket, int what);
    void socketReady(int socket, int events);
    void timeout();
    void runDueNow();
    void collectFinished();
    void refuse(Transfer* transfer, QString reason);
    // Takes bytes from the shared budget; false when the transfer has to wait for its turn.
    bool spend(Transfer* transfer, std::size_t bytes);
    void refill();
    void scheduleBudget();
    void resumeBudgetWaiting();

    struct Watch;
    void* m_multi = nullptr;
    QHash<int, Watch*> m_watches;
    std::map<quint64, Transfer*> m_transfers;
    QTimer* m_timer = nullptr;
    // libcurl asked to be called again at once (a transfer was just added): done right after the
    // current call instead of a turn of the event loop later.
    bool m_dueNow = false;

    ProxySetting m_proxy;
    qint64 m_rateLimit = 0;
    // Bytes that may be received now; below zero after a chunk bigger than what was left (the
    // debt is paid by waiting), at most a tenth of a second's worth.
    double m_budget = 0;
    QElapsedTimer m_budgetClock;
    qint64 m_budgetRefilledAt = 0;
    // Transfers paused for the budget, in the order they get their turn.
    std::deque<quint64> m_budgetQueue;
    QTimer* m_budgetTimer = nullptr;
    // The transfer whose turn it is while the budget resumes it.
    quint64 m_budgetTurn = 0;
};

} // namespace velk
