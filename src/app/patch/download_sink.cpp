#include "app/patch/download_sink.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/patch/file_ops.h"
#include "platform/file_error.h"
#include "platform/file_system.h"

namespace velk {

namespace {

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

} // namespace

DownloadSink::DownloadSink(QString savePath)
    : m_savePath(std::move(savePath))
{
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

bool DownloadSink::open(const HttpHeaders& headers)
{
    const QString folder = QFileInfo(m_savePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        const int error = errno ? errno : EACCES;
        fail(fileErrorText(QStringLiteral("Creation failed"), folder, error), error);
        return false;
    }
    const QString part = m_savePath + QStringLiteral(".part");
    // Made fresh, never opened through whatever stands there: a link planted as the partial file
    // would otherwise carry the body wherever its owner wants.
    if (const int failed = files::removeEntry(part)) {
        fail(fileErrorText(QStringLiteral("Cannot remove the old partial file"), part, failed), failed);
        return false;
    }
    m_file = files::createExclusive(part);
    if (m_file < 0) {
        const int error = errno;
        fail(fileErrorText(QStringLiteral("Cannot open file"), part, error), error);
        return false;
    }
    m_partPath = part;
    // Progress needs the real length: a compressed body's length is not the file's.
    const auto length = headers.find(QStringLiteral("content-length"));
    if (!isCompressed(headers) && length != headers.end()) {
        bool ok = false;
        const qint64 total = length->second.first().toLongLong(&ok);
        if (ok && total >= 0) {
            m_total = total;
        }
    }
    return true;
}

bool DownloadSink::write(const char* data, std::size_t size)
{
    if (const int failed = files::writeAll(m_file, data, size)) {
        fail(fileErrorText(QStringLiteral("Write failed"), m_partPath, failed), failed);
        return false;
    }
    m_received += static_cast<qint64>(size);
    return true;
}

void DownloadSink::commit()
{
    // Closed before the rename, so the caller may set the file's time right after without a late
    // write overwriting it. No fsync: the rename keeps the previous copy until the new one is
    // complete, and forcing every file to disk would cost more than the transfer itself.
    if (const int failed = files::closeFile(std::exchange(m_file, -1))) {
        throw FileError(QStringLiteral("Write failed"), m_partPath, failed);
    }
    std::error_code renameError;
    std::filesystem::rename(files::nativePath(m_partPath), files::nativePath(m_savePath), renameError);
    if (renameError) {
        throw FileError(QStringLiteral("Cannot rename file"), m_savePath, renameError.value());
    }
    m_partPath.clear();
}

void DownloadSink::discard()
{
    if (m_file >= 0) {
        files::closeFile(std::exchange(m_file, -1));
    }
    if (!m_partPath.isEmpty()) {
        QFile::remove(m_partPath);
        m_partPath.clear();
    }
}

} // namespace velk
