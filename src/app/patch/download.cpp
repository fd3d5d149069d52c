#include "app/patch/download.h"

#include <utility>

#include <QUrl>

#include "app/app_log_categories.h"
#include "app/patch/download_sink.h"
#include "app/patch/file_ops.h"
#include "app/patch/patch_list.h"
#include "app/rest_api/cancel_token.h"
#include "velk_build_settings.h"

namespace velk {

DownloadError::DownloadError(Kind kind, QString message, std::optional<int> errorNumber, bool passing)
    : std::runtime_error((QStringLiteral("Exception: ") + message).toStdString())
    , m_kind(kind)
    , m_message(std::move(message))
    , m_errorNumber(errorNumber)
    , m_passing(passing)
{
}

namespace {

bool isPassing(const HttpFailure& failure)
{
    switch (failure.kind()) {
    case HttpFailure::Kind::connectionError:
    case HttpFailure::Kind::connectionTimeout:
    case HttpFailure::Kind::receiveTimeout:
        return true;
    default:
        return failure.response() && failure.response()->statusCode >= 500 &&
               failure.response()->statusCode <= 599;
    }
}

} // namespace

DownloadRequest DownloadRequest::forList(QString url, QString savePath,
                                         std::shared_ptr<CancelToken> cancelToken)
{
    DownloadRequest request;
    if (const qint64 seconds = file_ops::modificationSeconds(savePath); seconds >= 0) {
        request.ifModifiedSince = writeDateTime(QDateTime::fromSecsSinceEpoch(seconds));
    }
    request.url = std::move(url);
    request.savePath = std::move(savePath);
    request.trustedSourceOnly = true;
    request.maxListBytes = build::kMaxListBytes;
    request.cancelToken = std::move(cancelToken);
    return request;
}

QCoro::Task<HttpResponse> download(DownloadRequest request)
{
    // Shared with the transfer's callbacks, which the client may still hold when this ends.
    auto sink = std::make_shared<DownloadSink>(request.savePath);
    const QString url = request.url;
    std::optional<ResumePoint> resume;
    if (request.resumable) {
        sink->makeResumable(url);
        resume = sink->resumePoint();
    }
    if (request.expectedHash) {
        sink->expectHash(*request.expectedHash);
    }
    if (request.expectedSize) {
        sink->limitTo(*request.expectedSize, DownloadSink::Limit::listedSize);
    }
    if (request.maxListBytes && (!request.expectedSize || *request.maxListBytes < *request.expectedSize)) {
        sink->limitTo(*request.maxListBytes, DownloadSink::Limit::listCap);
    }

    HttpRequest http;
    http.url = QUrl(url).toEncoded();
    if (request.ifModifiedSince) {
        http.headers.emplace_back("if-modified-since", request.ifModifiedSince->toUtf8());
    }
    if (resume) {
        // The rest of the bytes the partial file holds, only if they are still those of the file;
        // asked for unencoded, so that the offsets are the file's own.
        qCInfo(lcPatch).noquote() << "resuming at" << resume->offset << "bytes:" << request.savePath;
        http.headers.emplace_back("range", "bytes=" + QByteArray::number(resume->offset) + '-');
        http.headers.emplace_back("if-range", resume->validator);
    } else {
        http.acceptEncoding = QByteArray("*");
    }
    http.cancelToken = request.cancelToken;
    http.trustedSourceOnly = request.trustedSourceOnly;
    http.bodyStart = [sink, resumed = resume.has_value(),
                      onResumed = std::move(request.onResumed)](int status, const HttpHeaders& headers) {
        if (status == 206 && resumed) {
            const bool opened = sink->open(status, headers);
            if (opened && onResumed) {
                onResumed(sink->resumedFrom());
            }
            return opened;
        }
        // Only a whole file is a file: a 204 has none, a 206 is a piece of one we did not ask for.
        if (status != 200) {
            sink->fail(QStringLiteral("[%1] the server answered %1 where a whole file was expected: %2")
                           .arg(status)
                           .arg(sink->savePath()));
            return false;
        }
        return sink->open(status, headers);
    };
    http.write = [sink, onProgress = std::move(request.onProgress)](const char* data, std::size_t size) {
        const HttpRequest::Take take = sink->write(data, size);
        if (take == HttpRequest::Take::taken && onProgress && sink->total() && *sink->total() > 0) {
            onProgress(sink->received(), *sink->total());
        }
        return take;
    };
    http.takeResume = [sink](std::function<void()> resume) { sink->setResume(std::move(resume)); };

    const HttpResult result = co_await HttpClient::instance().send(std::move(http));
    if (const auto& failed = sink->failure()) {
        sink->discard();
        throw DownloadError(failed->errorNumber ? DownloadError::Kind::file : DownloadError::Kind::transfer,
                            failed->text, failed->errorNumber);
    }
    std::optional<HttpResponse> response;
    const auto failure = ApiMethod::failureOf(result, response);
    if (!failure || (failure->response() && failure->response()->statusCode == 304)) {
        if (response && response->statusCode == 304) {
            // The copy in place is current: a partial file of another version has no use.
            sink->forget();
        } else if (response) {
            co_await sink->drain();
            if (const auto& failed = sink->failure()) {
                sink->discard();
                throw DownloadError(DownloadError::Kind::file, failed->text, failed->errorNumber);
            }
            // A body that ended early without a length to tell (a dropped connection) or that the
            // list says is of another size is not the file: the previous copy stays.
            if (request.expectedSize && sink->received() != *request.expectedSize) {
                // Not worth another attempt: the server sent what it holds, as far as HTTP can tell.
                sink->forget();
                throw DownloadError(DownloadError::Kind::transfer,
                                    QStringLiteral("[size] received %1 bytes where the list gives %2: %3")
                                        .arg(sink->received())
                                        .arg(*request.expectedSize)
                                        .arg(request.savePath));
            }
            if (!sink->contentMatches()) {
                // Not the file the list names (damaged on the way, or changed by someone): it
                // never takes the place of the copy there is.
                sink->forget();
                throw DownloadError(DownloadError::Kind::content,
                                    QStringLiteral("[hash] the content is not the one the list names: %1")
                                        .arg(request.savePath));
            }
            std::optional<FileError> notMoved;
            try {
                co_await sink->commit();
            } catch (const FileError& e) {
                notMoved = e;
            }
            if (notMoved) {
                throw DownloadError(DownloadError::Kind::file, notMoved->text(), notMoved->errorNumber());
            }
            // A resumed body makes a whole file as much as a 200 does.
            response->statusCode = 200;
        }
        co_return *response;
    }
    const bool unsatisfiable = failure->response() && failure->response()->statusCode == 416;
    if (unsatisfiable && resume) {
        // The kept bytes do not fit the file any more: the next attempt starts it over.
        sink->forget();
    } else {
        sink->discard();
    }
    if (failure->kind() == HttpFailure::Kind::cancel) {
        throw DownloadError(DownloadError::Kind::cancelled, QStringLiteral("cancel"));
    }
    const QString status =
        failure->response() ? QString::number(failure->response()->statusCode) : failure->kindName();
    throw DownloadError(DownloadError::Kind::transfer,
                        QLatin1Char('[') + status + QStringLiteral("] ") + failure->message() +
                            QStringLiteral(" (") + url + QStringLiteral(" to ") + request.savePath +
                            QLatin1Char(')'),
                        std::nullopt, isPassing(*failure) || (unsatisfiable && resume));
}

} // namespace velk
