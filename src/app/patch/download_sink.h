#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/rest_api/http_client.h"

namespace velk {

class DiskWriter;

// Where a download's body goes: a partial file beside the target, renamed over it only once the
// whole body is in, so a failed or cancelled transfer leaves the previous copy as it was. Partial
// files of sinks still open when the application quits (the tray's Exit, a signal) go with the
// process instead of lying beside the files they were meant to replace.
//
// A large body is written by a thread of its own while the next bytes arrive (DiskWriter): a disk
// slower than the network pauses the transfer instead of filling memory.
class DownloadSink {
public:
    explicit DownloadSink(QString savePath);
    ~DownloadSink();
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // Makes the folder and a fresh partial file, and takes the body's length from the headers.
    // False with error() set when that fails.
    bool open(const HttpHeaders& headers);
    HttpRequest::Take write(const char* data, std::size_t size);
    // The function that wakes the transfer after write() answered `later`.
    void setResume(std::function<void()> resume);
    // Waits, without blocking the event loop, until every byte taken is written; failure() then
    // tells whether the disk took them.
    QCoro::Task<void> drain();
    // Closes the partial file and renames it over the save path; throws a FileError. After drain().
    void commit();
    // Closes and removes the partial file, if there is one.
    void discard();

    const QString& savePath() const { return m_savePath; }
    qint64 received() const { return m_received; }
    // The body's length when the headers gave it for the file itself (not for a compressed body).
    std::optional<qint64> total() const { return m_total; }
    // Why the sink stopped the transfer: a file error, or a body that is not a whole file.
    struct Failure {
        QString text;
        std::optional<int> errorNumber;
    };
    const std::optional<Failure>& failure() const { return m_failure; }
    void fail(QString text, std::optional<int> errorNumber = std::nullopt);

private:
    QString m_savePath;
    QString m_partPath;
    int m_file = -1;
    std::function<void()> m_resume;
    std::unique_ptr<DiskWriter> m_writer;
    std::optional<Failure> m_failure;
    std::optional<qint64> m_total;
    qint64 m_received = 0;
};

} // namespace velk
