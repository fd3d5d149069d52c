#include "app/rest_api/http_client.h"

#include <algorithm>
#include <cmath>
#include <coroutine>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include "app/app_log_categories.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/cancel_token.h"
#include "app/rest_api/libcurl.h"

namespace velk {

// One request on its way: the easy handle, what came back, and who waits for it.
class HttpClient::Transfer {
public:
    explicit Transfer(HttpRequest request)
        : request(std::move(request))
        , id(++s_lastId)
    {
    }
    ~Transfer()
    {
        if (headerList) {
            libcurl().slist_free_all(headerList);
        }
        if (easy) {
            libcurl().easy_cleanup(easy);
        }
    }

    HttpRequest request;
    HttpResult result;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::coroutine_handle<> waiting;
    QMetaObject::Connection cancelConnection;
    bool bodyStarted = false;
    bool sinkFailed = false;
    // The body held in memory passed the request's cap.
    bool tooLarge = false;
    // Why the launcher itself stopped the transfer (an address it does not trust, …).
    std::optional<QString> refusal;
    bool finished = false;
    HttpClient* client = nullptr;
    // Waits in the client's budget queue; only the budget's turn resumes it.
    bool budgetPaused = false;
    // Bytes of a chunk that the budget paid for before the sink asked for it again later: libcurl
    // hands the same bytes once more, and they are not paid twice.
    std::size_t prepaid = 0;
    const quint64 id;

private:
    static inline quint64 s_lastId = 0;
};

struct HttpClient::Watch {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

namespace {

int statusOf(CURL* easy)
{
    long status = 0;
    libcurl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

QString effectiveUrl(CURL* easy)
{
    char* url = nullptr;
    libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? QString::fromUtf8(url) : QString();
}

// What libcurl's code amounts to for the launcher; status tells a stalled answer from none at all.
TransferFailure failureOf(CURLcode code, int status)
{
    switch (code) {
    case CURLE_OK:
        return TransferFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return TransferFailure::connectionError;
    case CURLE_OPERATION_TIMEDOUT:
        return status > 0 ? TransferFailure::receiveTimeout : TransferFailure::connectionTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        return TransferFailure::badCertificate;
    default:
        return TransferFailure::other;
    }
}

// Why a request must not go out as it is, or nullopt.
std::optional<QString> refusalOf(const HttpRequest& request)
{
    const QUrl url = QUrl::fromEncoded(request.url);
    if (!isSpokenScheme(url)) {
        return QStringLiteral("the launcher speaks only http and https, not this address: %1")
            .arg(url.toDisplayString());
    }
    if (request.trustedSourceOnly && !isTrustedSource(url)) {
        return QStringLiteral("program files come only over https: %1").arg(url.toDisplayString());
    }
    for (const auto& [name, value] : request.headers) {
        // A line break in a value would end the header and start one of the sender's choosing.
        if (hasControlCharacter(name) || hasControlCharacter(value)) {
            return QStringLiteral("refused a request header with control characters: %1")
                .arg(QString::fromLatin1(name.toPercentEncoding()));
        }
    }
    return std::nullopt;
}

} // namespace

// libcurl's callbacks, with the signatures it expects.
struct HttpClient::Callbacks {
    static int socket(CURL*, curl_socket_t socket, int what, void* client, void*)
    {
        static_cast<HttpClient*>(client)->watch(static_cast<int>(socket), what);
        return 0;
    }

    static int timer(CURLM*, long milliseconds, void* client)
    {
        auto* self = static_cast<HttpClient*>(client);
        QTimer* timer = self->m_timer;
        self->m_dueNow = milliseconds == 0;
        if (milliseconds < 0) {
            timer->stop();
        } else {
            // Never act from inside libcurl: the timer fires from the event loop.
            timer->start(static_cast<int>(std::min<long>(milliseconds, 24L * 3600 * 1000)));
        }
        return 0;
    }

    static std::size_t header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* transfer = static_cast<Transfer*>(user);
        const QByteArrayView line = QByteArrayView(data, static_cast<qsizetype>(size * count)).trimmed();
        if (line.startsWith("HTTP/")) {
            // A new response (after a redirect or a 100 Continue): its headers replace the last ones.
            transfer->result.headers.clear();
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            transfer->result.headers[QString::fromLatin1(line.first(colon).trimmed()).toLower()].append(
                QString::fromUtf8(line.sliced(colon + 1).trimmed()));
        }
        return size * count;
    }

    static bool startBody(Transfer* transfer)
    {
        transfer->bodyStarted = true;
        if (transfer->request.trustedSourceOnly) {
            // Redirects may have carried the transfer elsewhere: the rule holds for where it ended.
            const QUrl ended(effectiveUrl(transfer->easy));
            if (!isTrustedSource(ended)) {
                transfer->refusal =
                    QStringLiteral("program files come only over https, refused the redirect to %1")
                        .arg(ended.toDisplayString());
                return false;
            }
        }
        const int status = statusOf(transfer->easy);
        transfer->result.status = status;
        if (transfer->request.bodyStart && isSuccess(status)) {
            if (!transfer->request.bodyStart(status, transfer->result.headers)) {
                transfer->sinkFailed = true;
                return false;
            }
        }
        return true;
    }

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        if (!transfer->bodyStarted && !startBody(transfer)) {
            return CURL_WRITEFUNC_ERROR;
        }
        if (transfer->client->m_rateLimit > 0) {
            const std::size_t paid = std::min(transfer->prepaid, bytes);
            if (paid < bytes && !transfer->client->spend(transfer, bytes - paid)) {
                return CURL_WRITEFUNC_PAUSE;
            }
            transfer->prepaid = bytes;
        }
        if (transfer->request.write && isSuccess(transfer->result.status)) {
            switch (transfer->request.write(data, bytes)) {
            case HttpRequest::Take::taken:
                transfer->prepaid = 0;
                return bytes;
            case HttpRequest::Take::later:
                // The sink is slower than the network (a busy disk): the bytes wait in the socket
                // instead of piling up in memory.
                qCDebug(lcNet).noquote() << QStringLiteral("#%1 waits for its sink").arg(transfer->id);
                return CURL_WRITEFUNC_PAUSE;
            case HttpRequest::Take::refused:
                break;
            }
            transfer->sinkFailed = true;
            return CURL_WRITEFUNC_ERROR;
        }
        const std::size_t cap = transfer->request.memoryBodyCap;
        curl_off_t announced = -1;
        if (transfer->result.body.isEmpty()) {
            // Asked at the first bytes of a body, not at its start: an answer without a body (a
            // 304) may still name the length of the one it stands for.
            libcurl().easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        }
        if (static_cast<std::size_t>(transfer->result.body.size()) + bytes > cap ||
            announced > static_cast<curl_off_t>(cap)) {
            transfer->tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer->result.body.append(data, static_cast<qsizetype>(bytes));
        transfer->prepaid = 0;
        return bytes;
    }
};

HttpClient& HttpClient::instance()
{
    static HttpClient* client = new HttpClient;
    return *client;
}

QString ProxySetting::address() const
{
    const char* scheme = nullptr;
    switch (kind) {
    case Kind::http:
        scheme = "http";
        break;
    case Kind::https:
        scheme = "https";
        break;
    case Kind::socks5:
        scheme = "socks5h";
        break;
    case Kind::system:
    case Kind::direct:
        return QString();
    }
    const QString bareHost = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
    const QString shownHost =
        bareHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + bareHost + QLatin1Char(']') : bareHost;
    return QStringLiteral("%1://%2:%3").arg(QLatin1String(scheme), shownHost).arg(port);
}

HttpClient::HttpClient()
    : m_timer(new QTimer(this))
    , m_budgetTimer(new QTimer(this))
{
    m_budgetClock.start();
    m_budgetTimer->setSingleShot(true);
    m_budgetTimer->setTimerType(Qt::PreciseTimer);
    connect(m_budgetTimer, &QTimer::timeout, this, &HttpClient::resumeBudgetWaiting);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HttpClient::timeout);
}

bool HttpClient::startLibrary(QString* why)
{
    if (m_multi) {
        return true;
    }
    if (!LibCurl::load(why)) {
        return false;
    }
    m_multi = libcurl().multi_init();
    libcurl().multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Callbacks::socket);
    libcurl().multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    libcurl().multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Callbacks::timer);
    libcurl().multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    return true;
}

HttpClient::~HttpClient()
{
    qDeleteAll(m_watches);
    if (m_multi) {
        libcurl().multi_cleanup(m_multi);
    }
}

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request)
{
    auto transfer = std::make_unique<Transfer>(std::move(request));
    transfer->client = this;
    struct Awaiter {
        HttpClient* client;
        Transfer* transfer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            transfer->waiting = waiting;
            client->start(transfer);
        }
        void await_resume() const noexcept {}
    };
    Awaiter started{this, transfer.get()};
    co_await started;
    co_return std::move(transfer->result);
}

void HttpClient::start(Transfer* transfer)
{
    const HttpRequest& request = transfer->request;
    m_transfers.emplace(transfer->id, transfer);
    // A cancel ends the transfer from the event loop, never inside the canceller's call.
    auto abortLater = [this, id = transfer->id] {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (const auto it = m_transfers.find(id); it != m_transfers.end()) {
                    abort(it->second);
                }
            },
            Qt::QueuedConnection);
    };
    if (request.cancelToken && request.cancelToken->isCancelled()) {
        abortLater();
        return;
    }
    if (auto reason = refusalOf(request)) {
        refuse(transfer, std::move(*reason));
        return;
    }
    if (QString why; !startLibrary(&why)) {
        refuse(transfer, why);
        return;
    }
    CURL* easy = libcurl().easy_init();
    transfer->easy = easy;
    libcurl().easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    libcurl().easy_setopt(easy, CURLOPT_URL, request.url.constData());
    libcurl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    libcurl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // http and https only, also where a redirect points; an https request is never handed down to
    // plain http.
    const bool secure = request.url.startsWith("https:");
    libcurl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    libcurl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl().easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    switch (m_proxy.kind) {
    case ProxySetting::Kind::system:
        // libcurl reads the proxy variables itself, no_proxy included; without them every request
        // goes direct.
        break;
    case ProxySetting::Kind::direct:
        libcurl().easy_setopt(easy, CURLOPT_PROXY, "");
        break;
    case ProxySetting::Kind::http:
    case ProxySetting::Kind::https:
    case ProxySetting::Kind::socks5: {
        const QByteArray address = m_proxy.address().toUtf8();
        libcurl().easy_setopt(easy, CURLOPT_PROXY, address.constData());
        // The player's proxy carries everything: no_proxy from the environment does not apply.
        libcurl().easy_setopt(easy, CURLOPT_NOPROXY, "");
        if (!m_proxy.user.isEmpty()) {
            libcurl().easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_proxy.user.toUtf8().constData());
            libcurl().easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_proxy.password.toUtf8().constData());
        }
        break;
    }
    }
    libcurl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    libcurl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallSeconds));
    libcurl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Callbacks::header);
    libcurl().easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Callbacks::write);
    libcurl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    if (request.write) {
        // Bigger reads for file bodies: fewer wake-ups per megabyte, still a small fixed buffer.
        libcurl().easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024L);
    }
    if (request.acceptEncoding) {
        libcurl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding->constData());
    }
    if (request.method == "POST") {
        libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
        // The body lives in the transfer's request until the transfer ends.
        libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        libcurl().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->constData() : "");
    } else if (request.method != "GET") {
        libcurl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    // Only the headers the caller asks for: no default Accept, no Expect: 100-continue, and no
    // form content type on a POST without a body.
    transfer->headerList = libcurl().slist_append(transfer->headerList, "Accept:");
    transfer->headerList = libcurl().slist_append(transfer->headerList, "Expect:");
    if (request.method == "POST" && !request.body) {
        transfer->headerList = libcurl().slist_append(transfer->headerList, "Content-Type:");
    }
    for (const auto& [name, value] : request.headers) {
        transfer->headerList = libcurl().slist_append(transfer->headerList, (name + ": " + value).constData());
    }
    libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

    if (request.takeResume) {
        // The sink may wake the transfer from its own thread: the wake-up goes through the event
        // loop (the client lives as long as the process), and finds nothing to do when the
        // transfer has ended meanwhile.
        request.takeResume([this, id = transfer->id] {
            QMetaObject::invokeMethod(
                this, [this, id] { resume(id); }, Qt::QueuedConnection);
        });
    }
    if (request.cancelToken) {
        transfer->cancelConnection =
            connect(request.cancelToken.get(), &CancelToken::cancelled, this, abortLater);
    }
    qCDebug(lcNet).noquote() << QStringLiteral("#%1").arg(transfer->id) << request.method << request.url;
    libcurl().multi_add_handle(m_multi, easy);
}

QString HttpClient::libraryVersion()
{
    QString why;
    const LibCurl* library = LibCurl::load(&why);
    return library ? QString::fromLatin1(library->version()) : why;
}

void HttpClient::refuse(Transfer* transfer, QString reason)
{
    qCWarning(lcNet).noquote() << QStringLiteral("#%1").arg(transfer->id) << reason;
    transfer->result.outcome = HttpResult::Outcome::failed;
    transfer->result.failure = TransferFailure::refused;
    transfer->result.errorText = std::move(reason);
    transfer->finished = true;
    m_transfers.erase(transfer->id);
    // The caller is still on its way into the wait: it resumes from the event loop.
    QMetaObject::invokeMethod(
        this, [waiting = transfer->waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

void HttpClient::setRateLimit(qint64 bytesPerSecond)
{
    bytesPerSecond = std::max<qint64>(bytesPerSecond, 0);
    if (bytesPerSecond == m_rateLimit) {
        return;
    }
    refill();
    m_rateLimit = bytesPerSecond;
    m_budget = std::min(m_budget, static_cast<double>(bytesPerSecond) / 10);
    qCInfo(lcNet).noquote() << QStringLiteral("download limit: %1")
                                   .arg(bytesPerSecond ? QStringLiteral("%1 bytes/s").arg(bytesPerSecond)
                                                       : QStringLiteral("none"));
    m_budgetTimer->stop();
    if (bytesPerSecond == 0) {
        m_budget = 0;
    }
    resumeBudgetWaiting();
}

void HttpClient::setProxy(ProxySetting proxy)
{
    m_proxy = std::move(proxy);
    static constexpr const char* kKinds[] = {"system", "direct", "http", "https", "socks5"};
    qCInfo(lcNet).noquote() << "proxy:" << kKinds[static_cast<int>(m_proxy.kind)] << m_proxy.address()
                            << (m_proxy.user.isEmpty() ? QString() : QStringLiteral("with a user name"));
}

void HttpClient::refill()
{
    const qint64 now = m_budgetClock.nsecsElapsed();
    const double burst = std::max(static_cast<double>(m_rateLimit) / 10, 16.0 * 1024);
    m_budget = std::min(burst, m_budget + static_cast<double>(now - m_budgetRefilledAt) *
                                              static_cast<double>(m_rateLimit) / 1e9);
    m_budgetRefilledAt = now;
}

bool HttpClient::spend(Transfer* transfer, std::size_t bytes)
{
    if (transfer->budgetPaused) {
        return false;
    }
    refill();
    // Whoever waits goes first: a transfer whose socket happens to be read more often gets no more
    // than its share.
    const bool itsTurn = transfer->id == m_budgetTurn;
    if (!itsTurn && (m_budget <= 0 || !m_budgetQueue.empty())) {
        transfer->budgetPaused = true;
        m_budgetQueue.push_back(transfer->id);
        scheduleBudget();
        return false;
    }
    m_budget -= static_cast<double>(bytes);
    return true;
}

void HttpClient::scheduleBudget()
{
    if (m_budgetQueue.empty() || m_budgetTimer->isActive() || m_rateLimit <= 0) {
        return;
    }
    const double missing = std::max(0.0, -m_budget) + 1;
    m_budgetTimer->start(static_cast<int>(std::ceil(missing * 1000 / static_cast<double>(m_rateLimit))));
}

void HttpClient::resumeBudgetWaiting()
{
    refill();
    // Each waiting transfer in turn, while there is budget; one that has to wait again goes to the
    // back of the queue.
    for (std::size_t turns = m_budgetQueue.size(); turns > 0 && !m_budgetQueue.empty(); --turns) {
        if (m_rateLimit > 0 && m_budget <= 0) {
            break;
        }
        const quint64 id = m_budgetQueue.front();
        m_budgetQueue.pop_front();
        const auto it = m_transfers.find(id);
        if (it == m_transfers.end() || !it->second->budgetPaused) {
            continue;
        }
        Transfer* transfer = it->second;
        transfer->budgetPaused = false;
        // libcurl hands the held chunk to the write callback from inside this call.
        m_budgetTurn = id;
        libcurl().easy_pause(transfer->easy, CURLPAUSE_CONT);
        m_budgetTurn = 0;
    }
    scheduleBudget();
}

void HttpClient::resume(quint64 id)
{
    // A transfer waiting for the budget is woken by the budget alone.
    if (const auto it = m_transfers.find(id);
        it != m_transfers.end() && it->second->easy && !it->second->budgetPaused) {
        libcurl().easy_pause(it->second->easy, CURLPAUSE_CONT);
    }
}

void HttpClient::abort(Transfer* transfer)
{
    if (transfer->finished) {
        return;
    }
    transfer->finished = true;
    m_transfers.erase(transfer->id);
    disconnect(transfer->cancelConnection);
    if (transfer->easy) {
        libcurl().multi_remove_handle(m_multi, transfer->easy);
    }
    transfer->result.outcome = HttpResult::Outcome::cancelled;
    transfer->result.failure = TransferFailure::cancelled;
    transfer->result.errorText = QStringLiteral("cancelled");
    qCDebug(lcNet).noquote() << QStringLiteral("#%1 cancelled").arg(transfer->id);
    transfer->waiting.resume();
}

void HttpClient::watch(int socket, int what)
{
    // A connection kept for the next request is let go and taken again around every transfer: its
    // notifiers are switched off, not deleted and made anew each time.
    Watch*& entry = m_watches[socket];
    if (!entry) {
        entry = new Watch;
    }
    auto ensure = [this, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                                 bool wanted) {
        if (wanted && !notifier) {
            notifier = std::make_unique<QSocketNotifier>(socket, type);
            const int event = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            connect(notifier.get(), &QSocketNotifier::activated, this,
                    [this, socket, event] { socketReady(socket, event); });
        }
        if (notifier) {
            notifier->setEnabled(wanted);
        }
    };
    if (what == CURL_POLL_REMOVE) {
        ensure(entry->read, QSocketNotifier::Read, false);
        ensure(entry->write, QSocketNotifier::Write, false);
        return;
    }
    ensure(entry->read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    ensure(entry->write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void HttpClient::socketReady(int socket, int events)
{
    int running = 0;
    libcurl().multi_socket_action(m_multi, socket, events, &running);
    collectFinished();
    runDueNow();
}

void HttpClient::timeout()
{
    m_dueNow = false;
    int running = 0;
    libcurl().multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    collectFinished();
    runDueNow();
}

void HttpClient::runDueNow()
{
    // A finished transfer's caller usually starts the next one at once: its request goes out now,
    // not after a turn of the event loop. A few rounds at most, so other events are not held up.
    for (int round = 0; round < 4 && m_dueNow; ++round) {
        m_dueNow = false;
        m_timer->stop();
        int running = 0;
        libcurl().multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        collectFinished();
    }
}

void HttpClient::collectFinished()
{
    std::vector<Transfer*> done;
    int left = 0;
    while (CURLMsg* message = libcurl().multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* transfer = nullptr;
        libcurl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        libcurl().multi_remove_handle(m_multi, message->easy_handle);
        const CURLcode code = message->data.result;
        HttpResult& result = transfer->result;
        result.status = statusOf(transfer->easy);
        if (code == CURLE_OK && !transfer->bodyStarted) {
            // An empty body reaches no write callback: its start is checked here.
            Callbacks::startBody(transfer);
        }
        if (code == CURLE_OK && !transfer->sinkFailed && !transfer->refusal) {
            result.outcome = HttpResult::Outcome::completed;
            result.failure = TransferFailure::none;
        } else if (transfer->refusal) {
            result.outcome = HttpResult::Outcome::failed;
            result.failure = TransferFailure::refused;
            result.errorText = *transfer->refusal;
        } else if (transfer->tooLarge) {
            result.outcome = HttpResult::Outcome::failed;
            result.failure = TransferFailure::tooLarge;
            result.errorText = QStringLiteral("the answer is longer than the %1 bytes taken of it")
                                   .arg(transfer->request.memoryBodyCap);
        } else {
            result.outcome = HttpResult::Outcome::failed;
            result.failure =
                transfer->sinkFailed ? TransferFailure::writeAborted : failureOf(code, result.status);
            result.errorText = transfer->errorBuffer[0] ? QString::fromUtf8(transfer->errorBuffer)
                                                        : QString::fromUtf8(libcurl().easy_strerror(code));
            long proxyAnswer = 0;
            libcurl().easy_getinfo(transfer->easy, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer);
            if (proxyAnswer == 407 || proxyAnswer == 401) {
                result.errorText =
                    QStringLiteral("the proxy refused the user name or password (%1)").arg(proxyAnswer);
            }
            // A redirect to a scheme the launcher does not speak ends here, where the transfer was
            // headed.
            const QString headed = effectiveUrl(transfer->easy);
            if (code == CURLE_UNSUPPORTED_PROTOCOL && headed.toUtf8() != transfer->request.url) {
                const bool secure = transfer->request.url.startsWith("https:");
                result.failure = TransferFailure::refused;
                result.errorText =
                    QStringLiteral("refused a redirect to %1: only %2 is followed")
                        .arg(QUrl(headed).toDisplayString(),
                             secure ? QStringLiteral("https") : QStringLiteral("http and https"));
            }
        }
        transfer->finished = true;
        m_transfers.erase(transfer->id);
        disconnect(transfer->cancelConnection);
        qCDebug(lcNet).noquote() << QStringLiteral("#%1").arg(transfer->id) << result.status
                                 << result.errorText;
        done.push_back(transfer);
    }
    // Resume only after libcurl is done with its list: a resumed caller may start the next transfer.
    for (Transfer* transfer : done) {
        transfer->waiting.resume();
    }
}

} // namespace velk
