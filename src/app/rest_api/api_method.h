#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/rest_api/http_client.h"

namespace velk {

// A server's answer as callers use it.
struct HttpResponse {
    int statusCode = 0;
    // JSON when the server declared a JSON content type, else the body as a JSON string.
    QJsonValue data;
    bool isJson = false;
    HttpHeaders headers;

    // The first value of a header (names are lower-case), or nullopt.
    std::optional<QString> header(const QString& name) const;
};

// A failed request: what kind of failure, the answer when there was one, and texts for reports.
class HttpFailure : public std::runtime_error {
public:
    enum class Kind {
        connectionTimeout,
        receiveTimeout,
        badCertificate,
        badResponse,
        cancel,
        connectionError,
        unknown
    };

    HttpFailure(Kind kind, std::optional<HttpResponse> response, std::optional<QString> error,
                QString message);

    Kind kind() const { return m_kind; }
    QString kindName() const;
    const std::optional<HttpResponse>& response() const { return m_response; }
    // The underlying error's text; nullopt for a bad status.
    const std::optional<QString>& error() const { return m_error; }
    const QString& message() const { return m_message; }

private:
    Kind m_kind;
    std::optional<HttpResponse> m_response;
    std::optional<QString> m_error;
    QString m_message;
};

// What get and post hand back: the answer for a status from 200 to 299, else the failure, which
// keeps the answer of any other status (404, 500, ...). A failure comes with the text of its error
// report; whether it is sent is the caller's to decide (ErrorModule::reportFailure).
class ApiResult {
public:
    ApiResult(QString method, HttpResponse response);
    ApiResult(QString method, HttpFailure failure, QString reportText);

    bool ok() const { return std::holds_alternative<HttpResponse>(m_value); }
    // The answer; only when ok().
    const HttpResponse& response() const { return std::get<HttpResponse>(m_value); }
    // The failure; only when !ok().
    const HttpFailure& failure() const { return std::get<HttpFailure>(m_value); }
    // The answer whatever its status, nullopt when none came.
    std::optional<HttpResponse> answer() const;
    // "GET" or "POST".
    const QString& method() const { return m_method; }
    // What an error report says about the failure; empty for an answer.
    const QString& reportText() const { return m_reportText; }

private:
    QString m_method;
    std::variant<HttpResponse, HttpFailure> m_value;
    QString m_reportText;
};

using Parameters = QList<QPair<QString, QString>>;
using RequestHeaders = QList<QPair<QString, QString>>;

// The launcher's only way to the network.
class ApiMethod {
public:
    static constexpr char kAccessKeyHeader[] = "Zuredu-Diverizudor";

    // Nothing is reported here: a caller reports the failures it does not expect. An answer's body
    // is read up to build::kMaxJsonAnswerBytes whatever its status: the services answer small JSON,
    // and a broken or hostile host must not fill the memory. A longer one fails as a broken answer
    // (HttpFailure::Kind::unknown), its transfer ended as soon as the body passes the cap.
    static QCoro::Task<ApiResult> get(QString url, std::optional<Parameters> params = std::nullopt);
    static QCoro::Task<ApiResult> post(QString url, std::optional<QJsonObject> data = std::nullopt,
                                       std::optional<RequestHeaders> headers = std::nullopt);

    // What a finished transfer amounts to: nullopt for a successful answer (then in response),
    // else the failure (with the answer in response when there was one).
    static std::optional<HttpFailure> failureOf(const HttpResult& result,
                                                std::optional<HttpResponse>& response);

    // Report texts, as the error reports carry them.
    static QString getReportText(const HttpFailure& failure, const QString& url,
                                 const std::optional<Parameters>& params);
    static QString postReportText(const HttpFailure& failure, const QString& url,
                                  const std::optional<RequestHeaders>& headers);
};

} // namespace velk
