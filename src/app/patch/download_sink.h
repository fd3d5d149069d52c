#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/rest_api/http_client.h"
#include "platform/crypto.h"

namespace velk {

class DiskWriter;

// Where a kept partial file stands: its bytes, and the server's validator (a strong ETag or the
// Last-Modified date) they were fetched against.
struct ResumePoint {
    qint64 offset = 0;
    QByteArray validator;
};

// Where a download's body goes: a partial file beside the target, renamed over it only once the
// whole body is in, so a failed or cancelled transfer leaves the previous copy as it was. Partial
// files of sinks still open when the application quits (the tray's Exit, a signal) go with the
// process instead of lying beside the files they were meant to replace.
//
// A large body is written by a thread of its own while the next bytes arrive (DiskWriter): a disk
// slower than the network pauses the transfer instead of filling memory.
//
// A resumable sink keeps a broken or paused body's partial file, once it holds kKeepFrom bytes,
// with a note beside it of the address and the validator it was fetched against; the next attempt
// at the same address asks only for the rest. The note is written when the body starts, so a
// partial file left by a crash can be continued too.
class DownloadSink {
public:
    static constexpr qint64 kKeepFrom = qint64(1) << 20;

    // The name of a file's partial file, in the same folder (names as UTF-8): "<name>.part", or,
    // where that and its note (the partial's name and ".note") would pass the 255 bytes a file
    // system allows a name, a name of fixed length made from the name's hash.
    static QByteArray partialName(QByteArrayView name);

    explicit DownloadSink(QString savePath);
    ~DownloadSink();
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // Keeps the partial file of a body from url that breaks off (see above).
    void makeResumable(QString url);
    // What a limit on the file's length stands for; its failure names it.
    enum class Limit {
        listedSize, // the size the patch list gives the file
        listCap,    // the most a patch list may hold
    };
    // The file holds at most `bytes`: a body whose headers announce more fails before anything is
    // written, and one that runs longer stops at the first byte past it. Neither leaves a partial
    // file to resume: its bytes were not the file's.
    void limitTo(qint64 bytes, Limit kind);
    // Hashes the file's bytes as they are written (on the writer's thread for a large body).
    void expectHash(crypto::Sha256Digest digest);
    // After drain(): whether the file's bytes have the expected hash (true when none was given).
    bool contentMatches();
    // The partial file an earlier attempt at the same address left, when it can be continued.
    std::optional<ResumePoint> resumePoint() const;
    // Status 200: makes the folder and a fresh partial file; status 206 (the answer to the range
    // that resumePoint() gave): opens the partial file to take the rest. Takes the body's length
    // from the headers. False with failure() set when that fails.
    bool open(int status, const HttpHeaders& headers);
    HttpRequest::Take write(const char* data, std::size_t size);
    // The function that wakes the transfer after write() answered `later`.
    void setResume(std::function<void()> resume);
    // Waits, without blocking the event loop, until every byte taken is written; failure() then
    // tells whether the disk took them.
    QCoro::Task<void> drain();
    // Closes the partial file and puts it in the place of the save path in one step; a file another
    // program holds a while (a virus scanner looking at the fresh copy) is tried again
    // (file_ops::replaceFile). Throws a FileError. After drain().
    QCoro::Task<void> commit();
    // Closes the partial file; keeps it for the next attempt when it can be continued, else removes it.
    void discard();
    // Closes and removes the partial file and its note, whatever they hold.
    void forget();

    const QString& savePath() const { return m_savePath; }
    // Bytes of the file so far, those of a resumed partial file included.
    qint64 received() const { return m_received; }
    // Where a resumed body started; 0 for a whole one.
    qint64 resumedFrom() const { return m_resumedFrom; }
    // The file's length when the headers gave it for the file itself (not for a compressed body).
    std::optional<qint64> total() const { return m_total; }
    // Why the sink stopped the transfer: a file error, or a body that is not a whole file.
    struct Failure {
        QString text;
        std::optional<int> errorNumber;
    };
    const std::optional<Failure>& failure() const { return m_failure; }
    void fail(QString text, std::optional<int> errorNumber = std::nullopt);

private:
    bool openWhole(const HttpHeaders& headers);
    bool openRest(const HttpHeaders& headers);
    void writeNote(const HttpHeaders& headers);
    bool hashKeptBytes(const QString& part, qint64 size);
    // Fails (and says so) when the headers announce a file longer than the limit.
    bool announcedTooLong(qint64 announced);
    void startWriter(qint64 bytesToCome);
    const QString& partPath() const { return m_partial; }
    QString notePath() const { return m_partial + QStringLiteral(".note"); }

    QString m_savePath;
    // Where the partial file goes; m_partPath holds it while the sink has it open.
    QString m_partial;
    QString m_partPath;
    QString m_url;
    bool m_resumable = false;
    // The partial file may stay for the next attempt (a resumable body with a validator, no disk error).
    bool m_keepable = false;
    qint64 m_resumedFrom = 0;
    std::optional<crypto::Sha256Digest> m_expectedHash;
    std::unique_ptr<crypto::Sha256> m_hash;
    int m_file = -1;
    std::function<void()> m_resume;
    std::unique_ptr<DiskWriter> m_writer;
    std::optional<Failure> m_failure;
    std::optional<qint64> m_total;
    qint64 m_received = 0;
    std::optional<qint64> m_limit;
    Limit m_limitKind = Limit::listedSize;
};

} // namespace velk
