#include "app/module/sentry_client.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include "app/log.h"
#include "app/rest_api/http_client.h"
#include "platform/error_sink.h"
#include "platform/task.h"

namespace velk {

namespace {

constexpr int kAttempts = 3;

// Where a crash writes its report; computed ahead, since a crashing process can do little.
std::filesystem::path& crashFolder()
{
    static std::filesystem::path folder;
    return folder;
}

[[noreturn]] void onTerminate()
{
    QString what = QStringLiteral("terminate called without an active exception");
    if (const std::exception_ptr error = std::current_exception()) {
        what = QStringLiteral("uncaught: ") + errors::describe(error);
    }
    if (!crashFolder().empty()) {
        const std::string name = std::to_string(QCoreApplication::applicationPid()) + "-" +
                                 std::to_string(std::time(nullptr)) + ".envelope";
        std::ofstream out(crashFolder() / name, std::ios::binary);
        out << what.toStdString() << '\n' << errors::stackTrace().toStdString();
    }
    std::abort();
}

} // namespace

std::optional<Dsn> Dsn::parse(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.userName().isEmpty() || url.host().isEmpty()) {
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    bool numeric = false;
    project.toLongLong(&numeric);
    if (!numeric) {
        return std::nullopt;
    }
    return Dsn{url.scheme(), url.userName(), url.host(), url.port(), path.left(std::max<qsizetype>(slash, 0)),
               project};
}

QString Dsn::envelopeUrl() const
{
    const QString authority = port >= 0 ? host + QLatin1Char(':') + QString::number(port) : host;
    return scheme + QStringLiteral("://") + authority + path + QStringLiteral("/api/") + project +
           QStringLiteral("/envelope/");
}

QString Dsn::authHeader() const
{
    return QStringLiteral("Sentry sentry_version=7, sentry_client=velk-launcher/%1, sentry_key=%2")
        .arg(QCoreApplication::applicationVersion(), publicKey);
}

SentryClient& SentryClient::instance()
{
    static SentryClient* client = new SentryClient;
    return *client;
}

QString SentryClient::outboxFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/reports");
}

void SentryClient::init(const QString& dsn, double tracesSampleRate, double profilesSampleRate)
{
    // Performance traces and profiles are not collected; the rates only keep their meaning.
    Q_UNUSED(tracesSampleRate);
    Q_UNUSED(profilesSampleRate);
    m_dsn = Dsn::parse(dsn);
    if (!m_dsn) {
        qCWarning(lcReport) << "the error-report key of this build is not valid; reports stay local";
        return;
    }
    m_release = QStringLiteral("velk-launcher@") + QCoreApplication::applicationVersion();
    sendOutbox();
}

void SentryClient::installHandlers()
{
    errors::setHandler([this](std::exception_ptr error, const QString& context) {
        const QString text = errors::describe(error);
        qCWarning(lcReport).noquote() << context << text;
        captureException(context.isEmpty() ? text : context + QStringLiteral(": ") + text,
                         errors::stackTrace(), QStringLiteral("UnhandledException"));
    });
    QDir().mkpath(outboxFolder());
    crashFolder() = std::filesystem::path(outboxFolder().toStdU16String());
    std::set_terminate(&onTerminate);
}

QByteArray SentryClient::envelope(const QString& type, const QString& value,
                                  const std::optional<QString>& stackTrace) const
{
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject exception{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}};
    QJsonObject event{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("error")},
        {QStringLiteral("logger"), QStringLiteral("velk")},
        {QStringLiteral("release"), m_release},
        {QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}}},
    };
    if (stackTrace) {
        event.insert(QStringLiteral("extra"), QJsonObject{{QStringLiteral("stackTrace"), *stackTrace}});
    }
    const QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    const QJsonObject header{{QStringLiteral("event_id"), eventId},
                             {QStringLiteral("sent_at"), now.toString(Qt::ISODateWithMs)}};
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("event")},
                           {QStringLiteral("content_type"), QStringLiteral("application/json")},
                           {QStringLiteral("length"), payload.size()}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

void SentryClient::captureException(const QString& value, const std::optional<QString>& stackTrace,
                                    const QString& type)
{
    if (!m_dsn) {
        qCInfo(lcReport).noquote() << "report (not sent):" << value;
        return;
    }
    enqueue(Pending{envelope(type, value, stackTrace), QString()});
}

void SentryClient::enqueue(Pending pending)
{
    m_queue.push_back(std::move(pending));
    if (!m_sending) {
        m_sending = true;
        startTask(drain(), QStringLiteral("sending error reports"));
    }
}

void SentryClient::sendOutbox()
{
    const QDir outbox(outboxFolder());
    for (const QString& name : outbox.entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name)) {
        QFile file(outbox.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const qsizetype split = text.indexOf(QLatin1Char('\n'));
        const QString value = split < 0 ? text : text.left(split);
        const QString stack = split < 0 ? QString() : text.mid(split + 1);
        enqueue(Pending{envelope(QStringLiteral("Crash"), value, stack), file.fileName()});
    }
}

QCoro::Task<void> SentryClient::drain()
{
    while (!m_queue.empty() && m_dsn) {
        const Pending pending = std::move(m_queue.front());
        m_queue.pop_front();
        bool delivered = false;
        bool keep = true;
        for (int attempt = 1; attempt <= kAttempts && !delivered && keep; ++attempt) {
            HttpRequest request;
            request.method = "POST";
            request.url = m_dsn->envelopeUrl().toUtf8();
            request.body = pending.envelope;
            request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                               {"X-Sentry-Auth", m_dsn->authHeader().toUtf8()}};
            request.stallSeconds = 30;
            const HttpResult result = co_await HttpClient::instance().send(std::move(request));
            const bool completed = result.outcome == HttpResult::Outcome::completed;
            delivered = completed && result.status >= 200 && result.status < 300;
            // A refusal other than "later" (429, 5xx) will not change by asking again.
            keep = !completed || result.status == 429 || result.status >= 500;
            if (!delivered && keep && attempt < kAttempts) {
                co_await sleepFor(std::chrono::seconds(attempt));
            }
        }
        if (!delivered) {
            qCWarning(lcReport) << "dropped an error report that could not be delivered";
        }
        if (!pending.outboxFile.isEmpty()) {
            QFile::remove(pending.outboxFile);
        }
    }
    m_sending = false;
    emit drained();
}

QCoro::Task<void> SentryClient::flush()
{
    if (queued() > 0) {
        co_await qCoro(this, &SentryClient::drained);
    }
}

} // namespace velk
