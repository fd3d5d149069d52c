#include "app/module/sentry_client.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include "app/app_log_categories.h"
#include "app/rest_api/http_client.h"
#include "platform/error_sink.h"
#include "platform/log_file.h"
#include "platform/task.h"
#include "velk_build_settings.h"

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
        // This report says it all; the host's fatal-signal report of the abort would say it again.
        std::signal(SIGABRT, SIG_DFL);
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
    sendCrashReports();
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

QJsonObject SentryClient::eventHeader(const QString& eventId, const QString& level) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QJsonObject{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), level},
        {QStringLiteral("logger"), QStringLiteral("velk")},
        {QStringLiteral("release"), m_release},
    };
}

QByteArray SentryClient::frame(const QJsonObject& event, const std::optional<Attachment>& attachment)
{
    const QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    const QJsonObject header{
        {QStringLiteral("event_id"), event.value(QStringLiteral("event_id"))},
        {QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("event")},
                           {QStringLiteral("content_type"), QStringLiteral("application/json")},
                           {QStringLiteral("length"), payload.size()}};
    QByteArray framed = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
                        QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
    if (attachment) {
        const QJsonObject attached{{QStringLiteral("type"), QStringLiteral("attachment")},
                                   {QStringLiteral("length"), attachment->bytes.size()},
                                   {QStringLiteral("filename"), attachment->filename},
                                   {QStringLiteral("attachment_type"), attachment->attachmentType},
                                   {QStringLiteral("content_type"), attachment->contentType}};
        framed += QJsonDocument(attached).toJson(QJsonDocument::Compact) + '\n' + attachment->bytes + '\n';
    }
    return framed;
}

QByteArray SentryClient::envelope(const QString& type, const QString& value,
                                  const std::optional<QString>& stackTrace) const
{
    QJsonObject event = eventHeader(QUuid::createUuid().toString(QUuid::Id128), QStringLiteral("error"));
    const QJsonObject exception{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}};
    event.insert(QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}});
    if (stackTrace) {
        event.insert(QStringLiteral("extra"), QJsonObject{{QStringLiteral("stackTrace"), *stackTrace}});
    }
    return frame(event, std::nullopt);
}

QString SentryClient::crashReportFolder()
{
    return logs::logFolder(QString::fromUtf8(build::kCompanyName), QString::fromUtf8(build::kProductName));
}

QByteArray SentryClient::crashEnvelope(const QString& path) const
{
    const QFileInfo info(path);
    const bool minidump = info.suffix() == QLatin1String("dmp");
    QString message = QStringLiteral("The launcher crashed");
    std::optional<Attachment> attachment;
    QFile file(path);
    if (info.size() > kMaxAttachmentBytes) {
        qCWarning(lcReport).noquote() << "the crash file" << info.fileName() << "has" << info.size()
                                      << "bytes, more than a report carries; it is reported without it";
    } else if (file.open(QIODevice::ReadOnly)) {
        attachment =
            Attachment{file.readAll(), info.fileName(),
                       minidump ? QStringLiteral("event.minidump") : QStringLiteral("event.attachment"),
                       minidump ? QStringLiteral("application/octet-stream") : QStringLiteral("text/plain")};
        if (!minidump) {
            // The stack's first line says which fault it was.
            message += QStringLiteral(": ") + QString::fromUtf8(attachment->bytes.left(
                                                  std::max<qsizetype>(attachment->bytes.indexOf('\n'), 0)));
        }
    }
    QJsonObject event = eventHeader(QUuid::createUuid().toString(QUuid::Id128), QStringLiteral("fatal"));
    event.insert(QStringLiteral("message"), QJsonObject{{QStringLiteral("formatted"), message}});
    event.insert(QStringLiteral("extra"), QJsonObject{{QStringLiteral("crashFile"), info.fileName()},
                                                      {QStringLiteral("crashFileBytes"), info.size()}});
    return frame(event, attachment);
}

void SentryClient::sendCrashReports()
{
    if (!m_dsn) {
        return;
    }
    const QDir folder(crashReportFolder());
    const QStringList names = folder.entryList({QStringLiteral("crash-*.dmp"), QStringLiteral("crash-*.txt")},
                                               QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        if (m_crashFilesQueued.contains(path)) {
            continue;
        }
        // A process that died while writing its report left nothing worth sending.
        if (QFileInfo(path).size() == 0) {
            QFile::remove(path);
            continue;
        }
        m_crashFilesQueued.append(path);
        enqueue(Pending{crashEnvelope(path), path, true});
    }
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
        if (!delivered && !pending.removeOnlyWhenDelivered) {
            qCWarning(lcReport) << "dropped an error report that could not be delivered";
        }
        if (pending.removeOnlyWhenDelivered) {
            m_crashFilesQueued.removeAll(pending.outboxFile);
            if (delivered) {
                QFile::remove(pending.outboxFile);
                qCInfo(lcReport).noquote()
                    << "crash report sent:" << QFileInfo(pending.outboxFile).fileName();
            } else {
                qCWarning(lcReport).noquote()
                    << "the crash report" << QFileInfo(pending.outboxFile).fileName()
                    << "stays for the next start";
            }
        } else if (!pending.outboxFile.isEmpty()) {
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
