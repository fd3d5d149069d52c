#include "app/patch/download.h"

#include <utility>

#include <QUrl>

#include "app/patch/download_sink.h"
#include "app/patch/file_ops.h"
#include "app/patch/patch_list.h"
#include "app/rest_api/cancel_token.h"

namespace velk {

DownloadError::DownloadError(Kind kind, QString message, std::optional<int> errorNumber)
    : std::runtime_error((QStringLiteral("Exception: ") + message).toStdString())
    , m_kind(kind)
    , m_message(std::move(message))
    , m_errorNumber(errorNumber)
{
}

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
    request.cancelToken = std::move(cancelToken);
    return request;
}

QCoro::Task<HttpResponse> download(DownloadRequest request)
{
    // Shared with the transfer's callbacks, which the client may still hold when this ends.
    auto sink = std::make_shared<DownloadSink>(request.savePath);
    const QString url = request.url;

    HttpRequest http;
    http.url = QUrl(url).toEncoded();
    if (request.ifModifiedSince) {
        http.headers.emplace_back("if-modified-since", request.ifModifiedSince->toUtf8());
    }
    http.acceptEncoding = QByteArray("*");
    http.cancelToken = request.cancelToken;
    http.trustedSourceOnly = request.trustedSourceOnly;
    http.bodyStart = [sink](int status, const HttpHeaders& headers) {
        // Only a whole file is a file: a 204 has none, a 206 is a piece of one.
        if (status != 200) {
            sink->fail(QStringLiteral("[%1] the server answered %1 where a whole file was expected: %2")
                           .arg(status)
                           .arg(sink->savePath()));
            return false;
        }
        return sink->open(headers);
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
        if (response && response->statusCode != 304) {
            co_await sink->drain();
            if (const auto& failed = sink->failure()) {
                sink->discard();
                throw DownloadError(DownloadError::Kind::file, failed->text, failed->errorNumber);
            }
            // A body that ended early without a length to tell (a dropped connection) or that the
            // list says is of another size is not the file: the previous copy stays.
            if (request.expectedSize && sink->received() != *request.expectedSize) {
                sink->discard();
                throw DownloadError(DownloadError::Kind::transfer,
                                    QStringLiteral("[size] received %1 bytes where the list gives %2: %3")
                                        .arg(sink->received())
                                        .arg(*request.expectedSize)
                                        .arg(request.savePath));
            }
            try {
                sink->commit();
            } catch (const FileError& e) {
                throw DownloadError(DownloadError::Kind::file, e.text(), e.errorNumber());
            }
        }
        co_return *response;
    }
    sink->discard();
    if (failure->kind() == HttpFailure::Kind::cancel) {
        throw DownloadError(DownloadError::Kind::cancelled, QStringLiteral("cancel"));
    }
    const QString status =
        failure->response() ? QString::number(failure->response()->statusCode) : failure->kindName();
    throw DownloadError(DownloadError::Kind::transfer, QLatin1Char('[') + status + QStringLiteral("] ") +
                                                           failure->message() + QStringLiteral(" (") + url +
                                                           QStringLiteral(" to ") + request.savePath +
                                                           QLatin1Char(')'));
}

} // namespace velk
