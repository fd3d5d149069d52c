#include "app/rest_api/api_method.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <QUrlQuery>

#include "app/rest_api/cancel_token.h"
#include "platform/file_error.h"
#include "platform/file_system.h"

namespace velk {

namespace {

std::shared_ptr<CancelToken>& tokenSlot()
{
    static std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>();
    return token;
}

bool isJsonType(const QStringList& contentTypes)
{
    if (contentTypes.isEmpty()) {
        return false;
    }
    const QString type = contentTypes.first().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type == QLatin1String("text/json") ||
           type.endsWith(QLatin1String("+json"));
}

// The failure that a finished transfer amounts to, or nullopt for a successful answer.
std::optional<HttpFailure> failureOf(const HttpResult& result, std::optional<HttpResponse>& response)
{
    using Kind = HttpFailure::Kind;
    if (result.outcome == HttpResult::Outcome::cancelled) {
        return HttpFailure(Kind::cancel, std::nullopt, QStringLiteral("cancelled"),
                           QStringLiteral("The request was cancelled."));
    }
    if (result.outcome == HttpResult::Outcome::failed) {
        Kind kind = Kind::unknown;
        switch (result.failure) {
        case TransferFailure::connectionError:
            kind = Kind::connectionError;
            break;
        case TransferFailure::connectionTimeout:
            kind = Kind::connectionTimeout;
            break;
        case TransferFailure::receiveTimeout:
            kind = Kind::receiveTimeout;
            break;
        case TransferFailure::badCertificate:
            kind = Kind::badCertificate;
            break;
        case TransferFailure::none:
        case TransferFailure::refused:
        case TransferFailure::writeAborted:
        case TransferFailure::cancelled:
        case TransferFailure::other:
            break;
        }
        return HttpFailure(kind, std::nullopt, result.errorText, result.errorText);
    }
    HttpResponse answer;
    answer.statusCode = result.status;
    answer.headers = result.headers;
    const auto contentType = result.headers.find(QStringLiteral("content-type"));
    answer.isJson = contentType != result.headers.end() && isJsonType(contentType->second);
    if (answer.isJson) {
        // Wrapped in a list, so that a bare value (true, 3, "x") reads as well as an object.
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson('[' + result.body + ']', &parseError);
        const bool empty = result.body.trimmed().isEmpty();
        if (!empty && (parseError.error != QJsonParseError::NoError || document.array().size() != 1)) {
            return HttpFailure(Kind::unknown, std::nullopt,
                               QStringLiteral("FormatException: ") + parseError.errorString(),
                               QStringLiteral("The response is not valid JSON."));
        }
        answer.data = empty ? QJsonValue() : document.array().first();
    } else {
        answer.data = QString::fromUtf8(result.body);
    }
    response = answer;
    if (result.status < 200 || result.status > 299) {
        return HttpFailure(
            Kind::badResponse, answer, std::nullopt,
            QStringLiteral("The request returned an invalid status code of %1.").arg(result.status));
    }
    return std::nullopt;
}

QString textOf(const QList<QPair<QString, QString>>& pairs, const QString& hiddenName = QString())
{
    QStringList items;
    for (const auto& [name, value] : pairs) {
        items.append(name + QStringLiteral(": ") +
                     (name.compare(hiddenName, Qt::CaseInsensitive) == 0 ? QString() : value));
    }
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString failureHead(const HttpFailure& failure, const QString& url)
{
    const QString status =
        failure.response() ? QString::number(failure.response()->statusCode) : failure.kindName();
    return failure.error().value_or(QStringLiteral("null")) + QStringLiteral(", statusCode : ") + status +
           QStringLiteral(" / url : ") + url;
}

// Where a download's body goes: a partial file beside the target, renamed over it only once the
// whole body is in, so a failed or cancelled transfer leaves the previous copy as it was.
struct DownloadSink {
    QString savePath;
    QString partPath;
    int file = -1;
    std::optional<QString> error;
    qint64 total = 0;
    qint64 received = 0;
    int lastPercent = -1;

    ~DownloadSink() { discard(); }

    bool open(const HttpHeaders& headers)
    {
        const QString folder = QFileInfo(savePath).absolutePath();
        if (!QDir().mkpath(folder)) {
            error = fileErrorText(QStringLiteral("Creation failed"), folder, errno ? errno : EACCES);
            return false;
        }
        const QString part = savePath + QStringLiteral(".part");
        // Made fresh, never opened through whatever stands there: a link planted as the partial
        // file would otherwise carry the body wherever its owner wants.
        if (const int failed = files::removeEntry(part)) {
            error = fileErrorText(QStringLiteral("Cannot remove the old partial file"), part, failed);
            return false;
        }
        file = files::createExclusive(part);
        if (file < 0) {
            error = fileErrorText(QStringLiteral("Cannot open file"), part, errno);
            return false;
        }
        partPath = part;
        // Progress needs the real length: a compressed body's length is not the file's.
        const auto encoding = headers.find(QStringLiteral("content-encoding"));
        const QString coding =
            encoding == headers.end() ? QString() : encoding->second.join(QLatin1Char(',')).toLower();
        const bool compressed = coding.contains(QLatin1String("gzip")) ||
                                coding.contains(QLatin1String("deflate")) ||
                                coding.contains(QLatin1String("compress"));
        const auto length = headers.find(QStringLiteral("content-length"));
        if (!compressed && length != headers.end()) {
            total = length->second.first().toLongLong();
        }
        return true;
    }

    bool write(const char* data, std::size_t size)
    {
        if (const int failed = files::writeAll(file, data, size)) {
            error = fileErrorText(QStringLiteral("Write failed"), partPath, failed);
            return false;
        }
        received += static_cast<qint64>(size);
        return true;
    }

    // The percentage as whole-number text when it moved, else nullopt.
    std::optional<QString> progress()
    {
        if (total <= 0) {
            return std::nullopt;
        }
        const int percent = static_cast<int>(
            std::llround(static_cast<double>(received) * 100.0 / static_cast<double>(total)));
        if (percent == lastPercent) {
            return std::nullopt;
        }
        lastPercent = percent;
        return QString::number(percent);
    }

    void commit()
    {
        // Closed before the rename, so the caller may set the file's time right after without a
        // late write overwriting it. No fsync: the rename keeps the previous copy until the new one
        // is complete, and forcing every file to disk would cost more than the transfer itself.
        const int closeFailed = files::closeFile(std::exchange(file, -1));
        if (closeFailed) {
            throw DownloadError(fileErrorText(QStringLiteral("Write failed"), partPath, closeFailed));
        }
        std::error_code renameError;
        std::filesystem::rename(files::nativePath(partPath), files::nativePath(savePath), renameError);
        if (renameError) {
            throw DownloadError(
                fileErrorText(QStringLiteral("Cannot rename file"), savePath, renameError.value()));
        }
        partPath.clear();
    }

    void discard()
    {
        if (file >= 0) {
            files::closeFile(std::exchange(file, -1));
        }
        if (!partPath.isEmpty()) {
            QFile::remove(partPath);
            partPath.clear();
        }
    }
};

} // namespace

std::optional<QString> HttpResponse::header(const QString& name) const
{
    const auto it = headers.find(name.toLower());
    if (it == headers.end() || it->second.isEmpty()) {
        return std::nullopt;
    }
    return it->second.first();
}

HttpFailure::HttpFailure(Kind kind, std::optional<HttpResponse> response, std::optional<QString> error,
                         QString message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_response(std::move(response))
    , m_error(std::move(error))
    , m_message(std::move(message))
{
}

QString HttpFailure::kindName() const
{
    switch (m_kind) {
    case Kind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case Kind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case Kind::badCertificate:
        return QStringLiteral("badCertificate");
    case Kind::badResponse:
        return QStringLiteral("badResponse");
    case Kind::cancel:
        return QStringLiteral("cancel");
    case Kind::connectionError:
        return QStringLiteral("connectionError");
    case Kind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

ApiResult::ApiResult(QString method, HttpResponse response)
    : m_method(std::move(method))
    , m_value(std::move(response))
{
}

ApiResult::ApiResult(QString method, HttpFailure failure, QString reportText)
    : m_method(std::move(method))
    , m_value(std::move(failure))
    , m_reportText(std::move(reportText))
{
}

std::optional<HttpResponse> ApiResult::answer() const
{
    return ok() ? std::optional(response()) : failure().response();
}

DownloadError::DownloadError(const QString& message)
    : std::runtime_error((QStringLiteral("Exception: ") + message).toStdString())
    , m_message(message)
{
}

std::shared_ptr<CancelToken> ApiMethod::cancelToken()
{
    return tokenSlot();
}

std::shared_ptr<CancelToken> ApiMethod::resetCancelToken()
{
    tokenSlot() = std::make_shared<CancelToken>();
    return tokenSlot();
}

QString ApiMethod::getReportText(const HttpFailure& failure, const QString& url,
                                 const std::optional<Parameters>& params)
{
    return failureHead(failure, url) + QStringLiteral(", params: ") +
           (params ? textOf(*params) : QStringLiteral("null")) + QStringLiteral(", headers: null");
}

QString ApiMethod::postReportText(const HttpFailure& failure, const QString& url,
                                  const std::optional<RequestHeaders>& headers)
{
    return failureHead(failure, url) + QStringLiteral(", headers: ") +
           (headers ? textOf(*headers, QString::fromLatin1(kAccessKeyHeader)) : QStringLiteral("null"));
}

QCoro::Task<ApiResult> ApiMethod::get(QString url, std::optional<Parameters> params)
{
    QUrl address(url);
    if (params) {
        QUrlQuery query(address);
        for (const auto& [name, value] : *params) {
            query.addQueryItem(name, value);
        }
        address.setQuery(query);
    }
    HttpRequest request;
    request.url = address.toEncoded();
    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    std::optional<HttpResponse> response;
    if (auto failure = failureOf(result, response)) {
        QString report = getReportText(*failure, url, params);
        co_return ApiResult(QStringLiteral("GET"), std::move(*failure), std::move(report));
    }
    co_return ApiResult(QStringLiteral("GET"), std::move(*response));
}

QCoro::Task<ApiResult> ApiMethod::post(QString url, std::optional<QJsonObject> data,
                                       std::optional<RequestHeaders> headers)
{
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url).toEncoded();
    bool hasContentType = false;
    if (headers) {
        for (const auto& [name, value] : *headers) {
            hasContentType =
                hasContentType || name.compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0;
            request.headers.emplace_back(name.toUtf8(), value.toUtf8());
        }
    }
    if (data) {
        request.body = QJsonDocument(*data).toJson(QJsonDocument::Compact);
        if (!hasContentType) {
            request.headers.emplace_back("Content-Type", "application/json");
        }
    }
    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    std::optional<HttpResponse> response;
    if (auto failure = failureOf(result, response)) {
        QString report = postReportText(*failure, url, headers);
        co_return ApiResult(QStringLiteral("POST"), std::move(*failure), std::move(report));
    }
    co_return ApiResult(QStringLiteral("POST"), std::move(*response));
}

namespace {
// Partial files of transfers still running when the launcher quits (the tray's Exit, a signal):
// they go with the process instead of lying beside the files they were meant to replace.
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
} // namespace

QCoro::Task<HttpResponse> ApiMethod::download(QString url, std::optional<QString> ifModifiedSince,
                                              ProgressCallback onProgress, QString savePath,
                                              DownloadOptions options)
{
    auto sink = std::shared_ptr<DownloadSink>(new DownloadSink, [](DownloadSink* sink) {
        openSinks().erase(sink);
        delete sink;
    });
    sink->savePath = savePath;
    openSinks().insert(sink.get());
    discardOpenSinksAtQuit();

    HttpRequest request;
    request.url = QUrl(url).toEncoded();
    if (ifModifiedSince) {
        request.headers.emplace_back("if-modified-since", ifModifiedSince->toUtf8());
    }
    request.acceptEncoding = QByteArray("*");
    request.cancelToken = cancelToken();
    request.trustedSourceOnly = options.trustedSourceOnly;
    request.bodyStart = [sink](int status, const HttpHeaders& headers) {
        // Only a whole file is a file: a 204 has none, a 206 is a piece of one.
        if (status != 200) {
            sink->error = QStringLiteral("[%1] the server answered %1 where a whole file was expected: %2")
                              .arg(status)
                              .arg(sink->savePath);
            return false;
        }
        return sink->open(headers);
    };
    request.write = [sink, onProgress](const char* data, std::size_t size) {
        if (!sink->write(data, size)) {
            return false;
        }
        if (onProgress) {
            if (const auto percent = sink->progress()) {
                onProgress(*percent, sink->savePath);
            }
        }
        return true;
    };

    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    if (sink->error) {
        sink->discard();
        throw DownloadError(*sink->error);
    }
    std::optional<HttpResponse> response;
    const auto failure = failureOf(result, response);
    if (!failure || (failure->response() && failure->response()->statusCode == 304)) {
        if (response && response->statusCode != 304) {
            // A body that ended early without a length to tell (a dropped connection) or that the
            // list says is of another size is not the file: the previous copy stays.
            if (options.expectedSize && sink->received != *options.expectedSize) {
                sink->discard();
                throw DownloadError(QStringLiteral("[size] received %1 bytes where the list gives %2: %3")
                                        .arg(sink->received)
                                        .arg(*options.expectedSize)
                                        .arg(savePath));
            }
            sink->commit();
        }
        co_return *response;
    }
    sink->discard();
    if (cancelToken()->isCancelled()) {
        resetCancelToken();
    }
    if (failure->kind() == HttpFailure::Kind::cancel) {
        throw DownloadError(QStringLiteral("cancel"));
    }
    const QString status =
        failure->response() ? QString::number(failure->response()->statusCode) : failure->kindName();
    throw DownloadError(QLatin1Char('[') + status + QStringLiteral("] ") + failure->message() +
                        QStringLiteral(" (") + url + QStringLiteral(" to ") + savePath + QLatin1Char(')'));
}

} // namespace velk
