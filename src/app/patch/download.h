#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/rest_api/api_method.h"
#include "platform/crypto.h"

namespace velk {

class CancelToken;

// A failed download. Its text form is "Exception: " and its message ("Exception: cancel" for a
// pause), as reports and messages have always read it; callers decide by its kind.
class DownloadError : public std::runtime_error {
public:
    enum class Kind {
        cancelled, // the run's cancel token ended it
        file,      // a file operation failed: errorNumber() holds errno
        transfer,  // the connection, the server's status, or a body that is not the whole file
        content,   // the whole body arrived, but its hash is not the one the list names
    };

    DownloadError(Kind kind, QString message, std::optional<int> errorNumber = std::nullopt,
                  bool passing = false);

    Kind kind() const { return m_kind; }
    // A failure that another attempt may not meet: the connection broke or timed out, or the server
    // answered 5xx. A 4xx, a file error, a refused address or a body of the wrong size is not.
    bool isPassing() const { return m_passing; }
    QString message() const { return m_message; }
    QString text() const { return QStringLiteral("Exception: ") + m_message; }
    std::optional<int> errorNumber() const { return m_errorNumber; }

private:
    Kind m_kind;
    QString m_message;
    std::optional<int> m_errorNumber;
    bool m_passing = false;
};

// Bytes of the file in transfer: received so far, and the whole when the server told it.
using ByteProgress = std::function<void(qint64 received, qint64 total)>;

// One file to fetch.
struct DownloadRequest {
    QString url;
    QString savePath;
    // Sent as "if-modified-since"; a 304 then leaves the save path untouched.
    std::optional<QString> ifModifiedSince;
    // The size the patch list gives: a body of any other length is not the file. The transfer stops
    // at the first byte past it, and before the body when the server announces more.
    std::optional<qint64> expectedSize;
    // A patch list has no size to expect: its transfer stops the same way past this many bytes.
    // forList sets the build's cap.
    std::optional<qint64> maxListBytes;
    // The content hash the patch list gives: computed while the body arrives, and a body with
    // another one never replaces the file.
    std::optional<crypto::Sha256Digest> expectedHash;
    // Program files and their lists: redirects must end at a trusted source.
    bool trustedSourceOnly = false;
    // Ends the transfer when cancelled; a token cancelled before the start fails it at once.
    std::shared_ptr<CancelToken> cancelToken;
    // Called as the body arrives, only while its length is known (not for a compressed body). The
    // bytes received count those of a resumed partial file.
    ByteProgress onProgress;
    // Keep the partial file of a large body that breaks off, and continue it on the next attempt
    // (DownloadSink); the server's whole answer to such a request starts the file over.
    bool resumable = false;
    // Called once when the body continues a kept partial file, with the bytes it already held.
    std::function<void(qint64 offset)> onResumed;

    // A patch list into savePath: program files' rules, the cap for a list, and asked for only if it
    // changed since the date of the copy there, when there is one.
    static DownloadRequest forList(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken);
};

// Downloads request.url into request.savePath. The file is replaced only after a 200 whose whole
// body has arrived; 200 and 304 come back as responses, anything else throws a DownloadError that
// names the file.
QCoro::Task<HttpResponse> download(DownloadRequest request);

} // namespace velk
