#pragma once

#include <deque>
#include <optional>

#include <QObject>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velk {

// The parts of an error-report client key: <scheme>://<public key>@<host>[:port][/path]/<project>.
struct Dsn {
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;
    QString path;
    QString project;

    static std::optional<Dsn> parse(const QString& text);
    // Where envelopes go: <scheme>://<host>[:port][/path]/api/<project>/envelope/
    QString envelopeUrl() const;
    QString authHeader() const;
};

// Our client of the error-report protocol. Reports are queued and sent one after the other in
// the background; a report that cannot be delivered after a few tries is dropped. Nothing here
// ever waits on the network for a caller.
class SentryClient : public QObject {
    Q_OBJECT
public:
    static SentryClient& instance();

    // An invalid key leaves the client off (and says so); sampling at 1.0 sends every report.
    void init(const QString& dsn, double tracesSampleRate = 1.0, double profilesSampleRate = 1.0);
    bool isEnabled() const { return m_dsn.has_value(); }

    // Failures that escape a started task go here too; a crash leaves its report on disk, sent at
    // the next start.
    void installHandlers();

    void captureException(const QString& value, const std::optional<QString>& stackTrace = std::nullopt,
                          const QString& type = QStringLiteral("Exception"));

    // A crash file the host's handler left (`crash-*.dmp`, a minidump, or `crash-*.txt`, a stack)
    // as one envelope: a fatal event and the file as its attachment, which a file larger than
    // kMaxAttachmentBytes goes without.
    static constexpr qint64 kMaxAttachmentBytes = 10 * 1024 * 1024;
    QByteArray crashEnvelope(const QString& path) const;
    // Queues every crash file of the log folder that is not queued already; each goes once the
    // ingest took it, and waits for the next start otherwise.
    void sendCrashReports();
    // Where the host's crash handler leaves its files: beside the log, where support looks too.
    static QString crashReportFolder();

    // Done when every queued report has been sent or dropped. For tests and an orderly exit.
    QCoro::Task<void> flush();
    int queued() const { return static_cast<int>(m_queue.size()) + (m_sending ? 1 : 0); }

    // The folder where reports of a crash wait for the next start.
    static QString outboxFolder();

signals:
    void drained();

private:
    struct Pending {
        QByteArray envelope;
        QString outboxFile;
        // A crash file stays for the next start unless the ingest accepted it.
        bool removeOnlyWhenDelivered = false;
    };
    struct Attachment {
        QByteArray bytes;
        QString filename;
        QString attachmentType;
        QString contentType;
    };

    QByteArray envelope(const QString& type, const QString& value,
                        const std::optional<QString>& stackTrace) const;
    QJsonObject eventHeader(const QString& eventId, const QString& level) const;
    static QByteArray frame(const QJsonObject& event, const std::optional<Attachment>& attachment);
    void enqueue(Pending pending);
    QCoro::Task<void> drain();
    void sendOutbox();

    std::optional<Dsn> m_dsn;
    QString m_release;
    std::deque<Pending> m_queue;
    QStringList m_crashFilesQueued;
    bool m_sending = false;
};

} // namespace velk
