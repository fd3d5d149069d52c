/*
 * Sends GET and POST requests through the shared HttpClient and turns each finished transfer into
 * an ApiResult. get and post build an HttpRequest, wait for the client, and let failureOf decide
 * between an answer and an HttpFailure. A failure is returned as a value, not thrown, although its
 * type is an exception, and its report text is put together before it is moved into the result.
 * The only state is in the objects handed along, so calls share nothing here but the client.
 */
#include "app/rest_api/api_method.h"

#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <QUrlQuery>

#include "velk_build_settings.h"

namespace velk {

namespace {

// Looks at the first header value only and cuts off its parameters: "application/json;
// charset=utf-8" counts as "application/json". The suffix test lets types such as
// "application/problem+json" through.
bool isJsonType(const QStringList& contentTypes)
{
    if (contentTypes.isEmpty()) {
        return false;
    }
    const QString type = contentTypes.first().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type == QLatin1String("text/json") ||
           type.endsWith(QLatin1String("+json"));
}

} // namespace

// Checks in a fixed order: cancelled, failed transfer, unreadable JSON, then status. The first
// three return without touching response, so a 500 whose declared JSON does not parse ends as
// unknown with no answer attached, not as badResponse. Past them response is set, also for a bad
// status.
std::optional<HttpFailure> ApiMethod::failureOf(const HttpResult& result,
                                                std::optional<HttpResponse>& response)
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
        case TransferFailure::tooLarge:
            // A broken answer, as one that is no JSON: the network did its part.
            return HttpFailure(Kind::unknown, std::nullopt, result.errorText,
                               QStringLiteral("The response is too long."));
        // These keep Kind::unknown. They are listed instead of caught by a default, so a compiler
        // that warns about unhandled enum values points at one added later.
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
        // A body of 3 is parsed as [3] and taken out again below. A body of 1,2 would become the
        // valid list [1,2], which is why the size must be exactly one.
        const QJsonDocument document = QJsonDocument::fromJson('[' + result.body + ']', &parseError);
        const bool empty = result.body.trimmed().isEmpty();
        if (!empty && (parseError.error != QJsonParseError::NoError || document.array().size() != 1)) {
            return HttpFailure(Kind::unknown, std::nullopt,
                               QStringLiteral("FormatException: ") + parseError.errorString(),
                               QStringLiteral("The response is not valid JSON."));
        }
        // An empty body under a JSON content type is no error: data is then a JSON null.
        answer.data = empty ? QJsonValue() : document.array().first();
    } else {
        // Decoded as UTF-8 whatever charset the server named; bytes that do not decode are
        // replaced, so binary content does not survive here.
        answer.data = QString::fromUtf8(result.body);
    }
    // Set before the status is looked at, so a 404 gives the caller both the failure and the
    // answer.
    response = answer;
    if (result.status < 200 || result.status > 299) {
        return HttpFailure(
            Kind::badResponse, answer, std::nullopt,
            QStringLiteral("The request returned an invalid status code of %1.").arg(result.status));
    }
    return std::nullopt;
}

namespace {

// Gives "{a: 1, b: 2}". For the pair called hiddenName, in any letter case, the name is printed
// and the value left out.
QString textOf(const QList<QPair<QString, QString>>& pairs, const QString& hiddenName = QString())
{
    QStringList items;
    for (const auto& [name, value] : pairs) {
        items.append(name + QStringLiteral(": ") +
                     (name.compare(hiddenName, Qt::CaseInsensitive) == 0 ? QString() : value));
    }
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Where an answer came, its status code is shown, otherwise the kind of failure. A 404 has no
// error text and starts "null, statusCode : 404", a cancelled request "cancelled, statusCode :
// cancel".
QString failureHead(const HttpFailure& failure, const QString& url)
{
    const QString status =
        failure.response() ? QString::number(failure.response()->statusCode) : failure.kindName();
    return failure.error().value_or(QStringLiteral("null")) + QStringLiteral(", statusCode : ") + status +
           QStringLiteral(" / url : ") + url;
}

} // namespace

// Lower-cases the name for the lookup, so callers may write it in any case. A header stored
// without values reads as absent.
std::optional<QString> HttpResponse::header(const QString& name) const
{
    const auto it = headers.find(name.toLower());
    if (it == headers.end() || it->second.isEmpty()) {
        return std::nullopt;
    }
    return it->second.first();
}

// The base class is initialised before the members, so message is read for what() before it is
// moved into m_message.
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
    // Leaves the switch for the return at the end, which also serves a value outside the enum.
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

// Returns a copy. For a failure this is empty when the transfer brought no usable answer, so a
// caller must test it even after checking ok().
std::optional<HttpResponse> ApiResult::answer() const
{
    return ok() ? std::optional(response()) : failure().response();
}

// The url is printed as get received it, with the parameters listed beside it rather than joined
// into a query. Headers are always null because get sets none.
QString ApiMethod::getReportText(const HttpFailure& failure, const QString& url,
                                 const std::optional<Parameters>& params)
{
    return failureHead(failure, url) + QStringLiteral(", params: ") +
           (params ? textOf(*params) : QStringLiteral("null")) + QStringLiteral(", headers: null");
}

// The value under kAccessKeyHeader is blanked, so the report shows that the header was sent but
// not the key.
QString ApiMethod::postReportText(const HttpFailure& failure, const QString& url,
                                  const std::optional<RequestHeaders>& headers)
{
    return failureHead(failure, url) + QStringLiteral(", headers: ") +
           (headers ? textOf(*headers, QString::fromLatin1(kAccessKeyHeader)) : QStringLiteral("null"));
}

// The parameters are taken by value because the coroutine outlives the calling expression: url and
// params are read again after the wait, when a caller's temporaries may be gone.
QCoro::Task<ApiResult> ApiMethod::get(QString url, std::optional<Parameters> params)
{
    QUrl address(url);
    if (params) {
        // Starts from the query already in the address, so "?x=1" with a parameter y of 2 becomes
        // "?x=1&y=2". A repeated name is added again, not replaced.
        QUrlQuery query(address);
        for (const auto& [name, value] : *params) {
            query.addQueryItem(name, value);
        }
        address.setQuery(query);
    }
    HttpRequest request;
    request.url = address.toEncoded();
    request.memoryBodyCap = build::kMaxJsonAnswerBytes;
    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    std::optional<HttpResponse> response;
    if (auto failure = failureOf(result, response)) {
        // Must come before the move in the next statement, which empties the failure the text is
        // made from.
        QString report = getReportText(*failure, url, params);
        co_return ApiResult(QStringLiteral("GET"), std::move(*failure), std::move(report));
    }
    // response can be dereferenced here because failureOf fills it whenever it returns nullopt.
    co_return ApiResult(QStringLiteral("GET"), std::move(*response));
}

QCoro::Task<ApiResult> ApiMethod::post(QString url, std::optional<QJsonObject> data,
                                       std::optional<RequestHeaders> headers)
{
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url).toEncoded();
    request.memoryBodyCap = build::kMaxJsonAnswerBytes;
    bool hasContentType = false;
    if (headers) {
        for (const auto& [name, value] : *headers) {
            // Once found, the flag stays true for the remaining headers. A content type given by
            // the caller then takes the place of the default below instead of being sent twice.
            hasContentType =
                hasContentType || name.compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0;
            request.headers.emplace_back(name.toUtf8(), value.toUtf8());
        }
    }
    // Without data neither a body nor a default content type is set; an empty object is still
    // sent, as {}.
    if (data) {
        request.body = QJsonDocument(*data).toJson(QJsonDocument::Compact);
        if (!hasContentType) {
            request.headers.emplace_back("Content-Type", "application/json");
        }
    }
    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    std::optional<HttpResponse> response;
    if (auto failure = failureOf(result, response)) {
        // headers is still whole at this point: the request got UTF-8 copies, and only the request
        // was moved away.
        QString report = postReportText(*failure, url, headers);
        co_return ApiResult(QStringLiteral("POST"), std::move(*failure), std::move(report));
    }
    co_return ApiResult(QStringLiteral("POST"), std::move(*response));
}

} // namespace velk
