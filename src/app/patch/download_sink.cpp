#include "app/patch/download_sink.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/app_log_categories.h"
#include "app/patch/file_ops.h"
#include "platform/file_error.h"
#include "platform/file_system.h"
#include "platform/task.h"

namespace velk {

// Writes a large body on a thread of its own while the next bytes arrive. A few buffers of a fixed
// size go back and forth between the two threads: the transfer fills one, the writer empties the
// full ones. When none is free the transfer is told to wait (HttpRequest::Take::later) and woken
// once the writer frees one, so the body never takes more memory than the buffers.
class DiskWriter {
public:
    static constexpr std::size_t kBuffers = 4;
    static constexpr std::size_t kBufferSize = std::size_t(1) << 20;

    DiskWriter(int file, std::function<void()> resume, crypto::Sha256* hash)
        : m_file(file)
        , m_resume(std::move(resume))
        , m_hash(hash)
    {
        for (std::size_t i = 0; i < kBuffers; ++i) {
            m_free.push_back(Buffer{std::make_unique<char[]>(kBufferSize), 0});
        }
        m_thread = std::thread([this] { run(); });
    }

    ~DiskWriter() { abandon(); }

    // The transfer's side.
    HttpRequest::Take take(const char* data, std::size_t size)
    {
        const std::lock_guard lock(m_mutex);
        if (m_error || size > kBufferSize) {
            return HttpRequest::Take::refused;
        }
        if (m_current.bytes && m_current.used + size > kBufferSize) {
            m_full.push_back(std::move(m_current));
            m_current = Buffer{};
            m_wake.notify_one();
        }
        if (!m_current.bytes) {
            if (m_free.empty()) {
                m_wakeWanted = true;
                return HttpRequest::Take::later;
            }
            m_current = std::move(m_free.back());
            m_free.pop_back();
        }
        std::memcpy(m_current.bytes.get() + m_current.used, data, size);
        m_current.used += size;
        return HttpRequest::Take::taken;
    }

    // Hands over the last bytes; done() is called on the writer's thread once all is written.
    void finish(std::function<void()> done)
    {
        const std::lock_guard lock(m_mutex);
        if (m_current.bytes && m_current.used > 0) {
            m_full.push_back(std::move(m_current));
            m_current = Buffer{};
        }
        m_done = std::move(done);
        m_finishing = true;
        m_wake.notify_one();
    }

    // Stops the thread, leaving what was not written yet; waits for it.
    void abandon()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_abandoned = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // errno of the first write that failed, or 0. Read after done().
    int error()
    {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;
    };

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_abandoned || m_finishing || !m_full.empty(); });
            if (m_abandoned || (m_full.empty() && m_finishing)) {
                break;
            }
            Buffer buffer = std::move(m_full.front());
            m_full.pop_front();
            const bool failedBefore = m_error != 0;
            lock.unlock();
            const int failed = failedBefore ? 0 : files::writeAll(m_file, buffer.bytes.get(), buffer.used);
            if (!failed && m_hash) {
                // Here, beside the transfer: the hash costs the network nothing.
                m_hash->update(buffer.bytes.get(), buffer.used);
            }
            lock.lock();
            if (failed && !m_error) {
                m_error = failed;
            }
            buffer.used = 0;
            m_free.push_back(std::move(buffer));
            if (m_wakeWanted) {
                m_wakeWanted = false;
                if (m_resume) {
                    m_resume();
                }
            }
        }
        std::function<void()> done = std::move(m_done);
        const bool abandoned = m_abandoned;
        lock.unlock();
        if (done && !abandoned) {
            done();
        }
    }

    const int m_file;
    const std::function<void()> m_resume;
    crypto::Sha256* const m_hash;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Buffer> m_free;
    std::deque<Buffer> m_full;
    Buffer m_current;
    bool m_wakeWanted = false;
    bool m_finishing = false;
    bool m_abandoned = false;
    int m_error = 0;
    std::function<void()> m_done;
    std::thread m_thread;
};

namespace {

// Bodies from this size on are written by a thread of their own.
constexpr qint64 kThreadedFrom = 8 << 20;

std::set<DownloadSink*>& openSinks()
{
    static std::set<DownloadSink*> sinks;
    return sinks;
}

void discardOpenSinksAtQuit()
{
    static bool connected = false;
    if (connected || !QCoreApplication::instance()) {
        return;
    }
    connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        for (DownloadSink* sink : openSinks()) {
            sink->discard();
        }
    });
}

const QByteArray kNoteMagic = QByteArrayLiteral("velk partial 1");

// A validator goes out in a request header: printable ASCII only, and short.
bool isUsableValidator(const QByteArray& validator)
{
    return !validator.isEmpty() && validator.size() <= 200 &&
           std::all_of(validator.begin(), validator.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// "bytes 100-199/1000": the first and last byte, and the whole length ("*" when the server does
// not say).
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;
};

std::optional<ContentRange> contentRange(const QString& value)
{
    static const QRegularExpression form(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = form.match(value.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    bool lastOk = false;
    ContentRange range;
    range.first = match.captured(1).toLongLong(&ok);
    range.last = match.captured(2).toLongLong(&lastOk);
    if (!ok || !lastOk || range.last < range.first) {
        return std::nullopt;
    }
    if (match.captured(3) != QLatin1String("*")) {
        range.total = match.captured(3).toLongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    return range;
}

bool isCompressed(const HttpHeaders& headers)
{
    const auto encoding = headers.find(QStringLiteral("content-encoding"));
    if (encoding == headers.end()) {
        return false;
    }
    const QString coding = encoding->second.join(QLatin1Char(',')).toLower();
    return coding.contains(QLatin1String("gzip")) || coding.contains(QLatin1String("deflate")) ||
           coding.contains(QLatin1String("compress"));
}

// The body's length as its headers give it; nullopt when they do not, or when the body is
// compressed and its length is not the file's.
std::optional<qint64> bodyLength(const HttpHeaders& headers)
{
    const auto length = headers.find(QStringLiteral("content-length"));
    if (isCompressed(headers) || length == headers.end()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 bytes = length->second.first().toLongLong(&ok);
    return ok && bytes >= 0 ? std::optional<qint64>(bytes) : std::nullopt;
}

} // namespace

QByteArray DownloadSink::partialName(QByteArrayView name)
{
    // Wherever it fits, the name is the one earlier launchers kept partial files under: their bytes
    // still resume.
    constexpr qsizetype kLongestName = 255;
    QByteArray partial = name.toByteArray() + ".part";
    if (partial.size() + QByteArrayView(".note").size() > kLongestName) {
        partial =
            QByteArray(reinterpret_cast<const char*>(crypto::Sha256::of(name).data()), 16).toHex() + ".part";
    }
    return partial;
}

DownloadSink::DownloadSink(QString savePath)
    : m_savePath(std::move(savePath))
{
    const qsizetype slash = m_savePath.lastIndexOf(QLatin1Char('/'));
    m_partial =
        m_savePath.left(slash + 1) + QString::fromUtf8(partialName(m_savePath.mid(slash + 1).toUtf8()));
    openSinks().insert(this);
    discardOpenSinksAtQuit();
}

DownloadSink::~DownloadSink()
{
    discard();
    openSinks().erase(this);
}

void DownloadSink::fail(QString text, std::optional<int> errorNumber)
{
    m_failure = Failure{std::move(text), errorNumber};
}

void DownloadSink::makeResumable(QString url)
{
    m_url = std::move(url);
    m_resumable = !m_url.isEmpty();
}

std::optional<ResumePoint> DownloadSink::resumePoint() const
{
    if (!m_resumable) {
        return std::nullopt;
    }
    const std::optional<QByteArray> note = files::readStart(notePath(), 4096);
    if (!note) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = note->split('\n');
    if (lines.size() < 3 || lines[0] != kNoteMagic || QString::fromUtf8(lines[1]) != m_url ||
        !isUsableValidator(lines[2])) {
        return std::nullopt;
    }
    const auto partial = files::timeAndSize(partPath());
    if (!partial || partial->second <= 0) {
        return std::nullopt;
    }
    return ResumePoint{partial->second, lines[2]};
}

bool DownloadSink::open(int status, const HttpHeaders& headers)
{
    return status == 206 ? openRest(headers) : openWhole(headers);
}

void DownloadSink::limitTo(qint64 bytes, Limit kind)
{
    m_limit = bytes;
    m_limitKind = kind;
}

bool DownloadSink::announcedTooLong(qint64 announced)
{
    if (!m_limit || announced <= *m_limit) {
        return false;
    }
    fail(m_limitKind == Limit::listedSize
             ? QStringLiteral("[size] the server announces %1 bytes where the list gives %2: %3")
                   .arg(announced)
                   .arg(*m_limit)
                   .arg(m_savePath)
             : QStringLiteral(
                   "[size] the server announces %1 bytes, more than the %2 a patch list may hold: %3")
                   .arg(announced)
                   .arg(*m_limit)
                   .arg(m_savePath));
    return true;
}

bool DownloadSink::openWhole(const HttpHeaders& headers)
{
    // Progress needs the real length: a compressed body's length is not the file's.
    m_total = bodyLength(headers);
    if (m_total && announcedTooLong(*m_total)) {
        return false;
    }
    const QString part = partPath();
    // Made fresh, never opened through whatever stands there: a link planted as the partial file
    // would otherwise carry the body wherever its owner wants. The common case (the folder is there,
    // no partial file left over) costs one call; the others are handled when the call says so.
    m_file = files::createExclusive(part);
    if (m_file < 0 && errno == ENOENT) {
        const QString folder = QFileInfo(m_savePath).absolutePath();
        if (!QDir().mkpath(folder)) {
            const int error = errno ? errno : EACCES;
            fail(fileErrorText(QStringLiteral("Creation failed"), folder, error), error);
            return false;
        }
        m_file = files::createExclusive(part);
    }
    if (m_file < 0 && errno == EEXIST) {
        if (const int failed = files::removeEntry(part)) {
            fail(fileErrorText(QStringLiteral("Cannot remove the old partial file"), part, failed), failed);
            return false;
        }
        m_file = files::createExclusive(part);
    }
    if (m_file < 0) {
        const int error = errno;
        fail(fileErrorText(QStringLiteral("Cannot open file"), part, error), error);
        return false;
    }
    m_partPath = part;
    if (m_resumable) {
        writeNote(headers);
    }
    if (m_expectedHash) {
        m_hash = std::make_unique<crypto::Sha256>();
    }
    startWriter(m_total.value_or(0));
    return true;
}

bool DownloadSink::openRest(const HttpHeaders& headers)
{
    const std::optional<ResumePoint> resume = resumePoint();
    const auto range = headers.find(QStringLiteral("content-range"));
    const std::optional<ContentRange> answered =
        range == headers.end() ? std::nullopt : contentRange(range->second.first());
    if (!resume || !answered || answered->first != resume->offset || isCompressed(headers)) {
        forget();
        fail(QStringLiteral("[206] the server answered another piece than the rest of %1").arg(m_savePath));
        return false;
    }
    // The end of the piece, the whole it names and the kept bytes with the body's length each
    // announce how long the file gets.
    const std::optional<qint64> length = bodyLength(headers);
    if (announcedTooLong(std::max(
            {answered->last + 1, answered->total.value_or(0), length ? answered->first + *length : 0}))) {
        forget();
        return false;
    }
    const QString part = partPath();
    qint64 size = 0;
    m_file = files::openToAppend(part, size);
    if (m_file < 0 || size != resume->offset) {
        const int error = m_file < 0 ? errno : EINVAL;
        forget();
        fail(fileErrorText(QStringLiteral("Cannot open file"), part, error), error);
        return false;
    }
    m_partPath = part;
    m_keepable = true;
    m_resumedFrom = size;
    if (m_expectedHash && !hashKeptBytes(part, size)) {
        forget();
        fail(fileErrorText(QStringLiteral("Cannot read file"), part, EIO), EIO);
        return false;
    }
    m_received = size;
    if (answered->total) {
        m_total = *answered->total;
    }
    startWriter(m_total ? *m_total - size : 0);
    return true;
}

void DownloadSink::expectHash(crypto::Sha256Digest digest)
{
    m_expectedHash = digest;
}

bool DownloadSink::contentMatches()
{
    return !m_expectedHash || (m_hash && m_hash->finish() == *m_expectedHash);
}

bool DownloadSink::hashKeptBytes(const QString& part, qint64 size)
{
    // The bytes an earlier attempt kept count towards the hash: read once, before the rest comes.
    m_hash = std::make_unique<crypto::Sha256>();
    QFile kept(part);
    if (!kept.open(QIODevice::ReadOnly)) {
        return false;
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    qint64 left = size;
    while (left > 0) {
        const qint64 read = kept.read(buffer.data(), std::min<qint64>(left, qint64(buffer.size())));
        if (read <= 0) {
            return false;
        }
        m_hash->update(buffer.data(), static_cast<std::size_t>(read));
        left -= read;
    }
    return true;
}

void DownloadSink::writeNote(const HttpHeaders& headers)
{
    // A strong ETag names these very bytes; else the date, which servers accept in If-Range too.
    QByteArray validator;
    if (const auto tag = headers.find(QStringLiteral("etag")); tag != headers.end()) {
        const QByteArray value = tag->second.first().toLatin1();
        if (!value.startsWith("W/")) {
            validator = value;
        }
    }
    if (validator.isEmpty()) {
        if (const auto date = headers.find(QStringLiteral("last-modified")); date != headers.end()) {
            validator = date->second.first().toLatin1();
        }
    }
    // Whatever stands there goes first, and the note is made fresh like the partial file: a link
    // planted as the note would otherwise carry its lines into a file of its owner's choice.
    const QString path = notePath();
    if (files::removeEntry(path) != 0 || !isUsableValidator(validator)) {
        return;
    }
    const int note = files::createExclusive(path);
    if (note < 0) {
        return;
    }
    const QByteArray text = kNoteMagic + '\n' + m_url.toUtf8() + '\n' + validator + '\n';
    const bool written = files::writeAll(note, text.constData(), static_cast<std::size_t>(text.size())) == 0;
    if (files::closeFile(note) == 0 && written) {
        m_keepable = true;
    } else {
        files::removeEntry(path);
    }
}

void DownloadSink::startWriter(qint64 bytesToCome)
{
    // Only with a way to wake the transfer: a sink that answered `later` without one would hold it
    // for good.
    if (bytesToCome >= kThreadedFrom && m_resume) {
        m_writer = std::make_unique<DiskWriter>(m_file, m_resume, m_hash.get());
    }
}

void DownloadSink::setResume(std::function<void()> resume)
{
    m_resume = std::move(resume);
}

HttpRequest::Take DownloadSink::write(const char* data, std::size_t size)
{
    if (m_limit && m_received + static_cast<qint64>(size) > *m_limit) {
        m_keepable = false;
        fail(m_limitKind == Limit::listedSize
                 ? QStringLiteral("[size] the server sends more than the %1 bytes the list gives: %2")
                       .arg(*m_limit)
                       .arg(m_savePath)
                 : QStringLiteral("[size] the server sends more than the %1 bytes a patch list may hold: %2")
                       .arg(*m_limit)
                       .arg(m_savePath));
        return HttpRequest::Take::refused;
    }
    if (m_writer) {
        const HttpRequest::Take take = m_writer->take(data, size);
        if (take == HttpRequest::Take::taken) {
            m_received += static_cast<qint64>(size);
        } else if (take == HttpRequest::Take::refused) {
            m_keepable = false;
            const int failed = m_writer->error() ? m_writer->error() : EIO;
            fail(fileErrorText(QStringLiteral("Write failed"), m_partPath, failed), failed);
        }
        return take;
    }
    if (const int failed = files::writeAll(m_file, data, size)) {
        m_keepable = false;
        fail(fileErrorText(QStringLiteral("Write failed"), m_partPath, failed), failed);
        return HttpRequest::Take::refused;
    }
    if (m_hash) {
        m_hash->update(data, size);
    }
    m_received += static_cast<qint64>(size);
    return HttpRequest::Take::taken;
}

QCoro::Task<void> DownloadSink::drain()
{
    if (!m_writer) {
        co_return;
    }
    // Resumed from the event loop once the writer's thread has written the last buffer.
    struct Written {
        DiskWriter* writer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            writer->finish([waiting] { resumeFromEventLoop(waiting); });
        }
        void await_resume() const noexcept {}
    };
    Written written{m_writer.get()};
    co_await written;
    const int failed = m_writer->error();
    m_writer.reset();
    if (failed) {
        m_keepable = false;
        fail(fileErrorText(QStringLiteral("Write failed"), m_partPath, failed), failed);
    }
}

QCoro::Task<void> DownloadSink::commit()
{
    // Closed before the move, so the caller may set the file's time right after without a late
    // write overwriting it; closed once, however often the move is tried. No fsync: the replace
    // keeps the previous copy until the new one is complete, and forcing every file to disk would
    // cost more than the transfer itself.
    if (m_file >= 0) {
        if (const int failed = files::closeFile(std::exchange(m_file, -1))) {
            throw FileError(QStringLiteral("Write failed"), m_partPath, failed);
        }
    }
    co_await file_ops::replaceFile(m_partPath, m_savePath);
    m_partPath.clear();
    if (m_resumable) {
        files::removeEntry(notePath());
    }
}

void DownloadSink::discard()
{
    // The writer first: it may still be writing into the file. What it had not written yet is
    // lost, so a kept partial file holds a beginning of the body, never a gap.
    m_writer.reset();
    if (m_file >= 0) {
        files::closeFile(std::exchange(m_file, -1));
    }
    if (m_partPath.isEmpty()) {
        return;
    }
    const auto partial = files::timeAndSize(m_partPath);
    if (m_keepable && partial && partial->second >= kKeepFrom) {
        qCInfo(lcPatch).noquote() << "kept" << partial->second << "bytes to resume:" << m_partPath;
        m_partPath.clear();
        return;
    }
    forget();
}

void DownloadSink::forget()
{
    m_writer.reset();
    if (m_file >= 0) {
        files::closeFile(std::exchange(m_file, -1));
    }
    // A resumable sink also clears what an earlier attempt kept.
    if (!m_partPath.isEmpty() || m_resumable) {
        files::removeEntry(partPath());
    }
    if (m_resumable) {
        files::removeEntry(notePath());
    }
    m_partPath.clear();
    m_keepable = false;
}

} // namespace velk
