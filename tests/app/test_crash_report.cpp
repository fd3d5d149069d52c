// A crash file the host's handler left in the log folder, reported by the next start: its envelope
// as the ingest reads it, and the file's fate after the ingest took it or refused it.
#include <QDir>
#include <QFile>
#include <QTest>

#include "app/module/sentry_client.h"
#include "sim/services.h"
#include "support/envelope.h"
#include "support/test_home.h"
#include "support/wait.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {

// Builds a payload from a fixed head and a repeated chunk, so the same arguments give the same
// bytes and a test can call it again to get the expected value. The explicit lengths 10 and 20 are
// needed because the minidump literals hold zero bytes, where a plain C string would end. The
// minidump chunk also looks like an item header on a line of its own, which would mislead a parser
// that splits on newlines.
QByteArray bytesOfSize(qsizetype size, bool minidump)
{
    // Newlines and zero bytes inside the payload: only the length may frame it.
    QByteArray bytes = minidump ? QByteArray("MDMP\x93\xa7\0\0\n\n", 10)
                                : QByteArray("velk_launcher 1.0.0+1 crashed: SIGSEGV (signal 11)\nstack:\n");
    while (bytes.size() < size) {
        bytes += minidump ? QByteArray("\0\n\x01{\"type\":\"event\"}\n", 20)
                          : QByteArray("./velk_launcher(+0x1234)\n");
    }
    // Chunks overshoot the wanted size: for 70000, the 10-byte head and 3500 chunks of 20 make
    // 70010 bytes, and the last 10 are cut here.
    bytes.truncate(size);
    return bytes;
}

} // namespace

// One set of simulated services and one crash folder serve the whole class, and SentryClient is a
// process-wide instance. Tests therefore stay independent through cleanup(), not through fresh
// objects.
class TestCrashReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // envelopeFraming() compares the release in the event with this version.
        QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kProductVersion));
        // The services run before they are asked for the DSN, and init() gets that DSN, so reports
        // go to the simulated ingest.
        m_services.start();
        SentryClient::instance().init(QString::fromStdString(m_services.sentryDsn("key", "7")));
        QVERIFY(SentryClient::instance().isEnabled());
        m_folder = SentryClient::crashReportFolder();
        // The folder has to lie inside the temporary state home, because cleanup() deletes the
        // files it finds there.
        QVERIFY(m_folder.startsWith(m_home.stateHome()));
        QVERIFY(QDir().mkpath(m_folder));
    }

    // Qt Test runs this after each test function and each data row, also when one failed. The
    // framing rows leave their crash files behind; without the removal a later sendCrashReports()
    // would pick them up and upset the envelope counts.
    void cleanup()
    {
        m_services.faults().setIngestStatus(std::nullopt);
        m_services.clearEnvelopes();
        for (const QString& name : QDir(m_folder).entryList(QDir::Files)) {
            QFile::remove(m_folder + QLatin1Char('/') + name);
        }
    }

    void envelopeFraming_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("attachmentType"); // empty: sent without the file
        QTest::addColumn<QString>("contentType");

        // The file's suffix decides the expected attachment type: .dmp goes as a minidump, .txt as
        // a plain attachment.
        QTest::newRow("minidump") << "crash-20261218-110203-4242.dmp" << qsizetype(70000) << "event.minidump"
                                  << "application/octet-stream";
        QTest::newRow("stack") << "crash-20261218-110203-4243.txt" << qsizetype(3000) << "event.attachment"
                               << "text/plain";
        // The limit is inclusive. Exactly kMaxAttachmentBytes still goes along; one byte more and
        // the event is sent without the file.
        QTest::newRow("minidump at the limit")
            << "crash-20261218-110203-4244.dmp" << qsizetype(SentryClient::kMaxAttachmentBytes)
            << "event.minidump"
            << "application/octet-stream";
        QTest::newRow("minidump past the limit")
            << "crash-20261218-110203-4245.dmp" << qsizetype(SentryClient::kMaxAttachmentBytes + 1) << ""
            << "";
    }

    // Asks the client for the envelope directly instead of sending it, so neither the ingest nor
    // the removal of the file plays a part here.
    void envelopeFraming()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, size);
        QFETCH(QString, attachmentType);
        QFETCH(QString, contentType);
        const QByteArray bytes = bytesOfSize(size, name.endsWith(QLatin1String(".dmp")));
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes QFile's buffer; the client reads the file by its path and would
        // otherwise see a shortened one.
        file.close();

        const std::optional<test::ParsedEnvelope> envelope =
            test::parseEnvelope(SentryClient::instance().crashEnvelope(path));
        QVERIFY2(envelope, "the envelope's framing is broken");
        const std::optional<test::EnvelopeItem> eventItem = envelope->item(QStringLiteral("event"));
        QVERIFY(eventItem);
        const QJsonObject event = QJsonDocument::fromJson(eventItem->payload).object();
        QCOMPARE(event.value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
        QVERIFY(event.value(QStringLiteral("message"))
                    .toObject()
                    .value(QStringLiteral("formatted"))
                    .toString()
                    .startsWith(QStringLiteral("The launcher crashed")));
        QCOMPARE(event.value(QStringLiteral("release")).toString(),
                 QStringLiteral("velk-launcher@") + QString::fromUtf8(build::kProductVersion));
        // The id stands both in the envelope's header and in the event itself, and the two have to
        // agree.
        QCOMPARE(event.value(QStringLiteral("event_id")), envelope->header.value(QStringLiteral("event_id")));

        const std::optional<test::EnvelopeItem> attachment = envelope->item(QStringLiteral("attachment"));
        // An oversized file costs the report its attachment, not the event: the fatal event
        // checked above remains as the single item.
        if (attachmentType.isEmpty()) {
            QVERIFY2(!attachment, "a file past the limit went with the report");
            QCOMPARE(envelope->items.size(), 1);
            return;
        }
        QVERIFY(attachment);
        QCOMPARE(envelope->items.size(), 2);
        // The declared length has to be the file's exact size, since the payload's own newlines
        // cannot mark its end.
        QCOMPARE(attachment->header.value(QStringLiteral("length")).toInteger(), qint64(size));
        QCOMPARE(attachment->header.value(QStringLiteral("filename")).toString(), name);
        QCOMPARE(attachment->header.value(QStringLiteral("attachment_type")).toString(), attachmentType);
        QCOMPARE(attachment->header.value(QStringLiteral("content_type")).toString(), contentType);
        QVERIFY(attachment->payload == bytes);
    }

    // Sent once the ingest took it, then gone: the next start finds nothing to send.
    void deliveredOnceThenRemoved()
    {
        const QString path = m_folder + QStringLiteral("/crash-20261218-110203-77.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytesOfSize(500, false));
        file.close();

        SentryClient::instance().sendCrashReports();
        // Asked again before the first went: still one report.
        SentryClient::instance().sendCrashReports();
        // Sending is asynchronous, so the envelopes are counted after flush() has finished.
        test::waitFor(SentryClient::instance().flush());
        const std::vector<sim::Envelope> received = m_services.envelopes();
        QCOMPARE(received.size(), std::size_t(1));
        const std::optional<test::ParsedEnvelope> envelope =
            test::parseEnvelope(QByteArray::fromStdString(received.front().body));
        QVERIFY(envelope && envelope->item(QStringLiteral("attachment")));
        QCOMPARE(envelope->item(QStringLiteral("attachment"))->payload, bytesOfSize(500, false));
        QVERIFY(!QFile::exists(path));

        // The earlier envelope is not cleared, so a count that stays at 1 shows that this third
        // call sent nothing.
        SentryClient::instance().sendCrashReports();
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), std::size_t(1));
    }

    // An ingest that refuses (or cannot be reached) leaves the file for the next start.
    void refusedStaysForTheNextStart_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 400;
        QTest::newRow("over quota") << 429;
    }

    void refusedStaysForTheNextStart()
    {
        // Two passes over one file: the first is refused and must keep it, the second is accepted
        // and must remove it. The same client sends both times, in place of a real restart.
        QFETCH(int, status);
        const QString path = m_folder + QStringLiteral("/crash-20261218-110203-78.dmp");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytesOfSize(2048, true));
        file.close();

        m_services.faults().setIngestStatus(status);
        SentryClient::instance().sendCrashReports();
        test::waitFor(SentryClient::instance().flush());
        // The services record an envelope even when they refuse it. This check proves that an
        // attempt was made; otherwise the file would also survive if nothing had been sent.
        QVERIFY(!m_services.envelopes().empty());
        QVERIFY2(QFile::exists(path), "a report the ingest did not take was removed");

        m_services.faults().setIngestStatus(std::nullopt);
        // Drops the refused attempt, so that the count of 1 below belongs to the retry alone.
        m_services.clearEnvelopes();
        SentryClient::instance().sendCrashReports();
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), std::size_t(1));
        QVERIFY(!QFile::exists(path));
    }

    // A process that died while it wrote its report leaves an empty file: no crash to report.
    void emptyFileIsNoCrash()
    {
        const QString path = m_folder + QStringLiteral("/crash-20261218-110203-79.txt");
        QFile file(path);
        // Opening for writing and closing at once leaves a file of zero bytes.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        SentryClient::instance().sendCrashReports();
        test::waitFor(SentryClient::instance().flush());
        QVERIFY(m_services.envelopes().empty());
        // Unlike a refused report, an empty one is removed although nothing was sent; it would be
        // looked at again on each start otherwise.
        QVERIFY(!QFile::exists(path));
    }

private:
    // Declared before the services, so it is constructed first and destroyed last.
    test::TestHome m_home;
    sim::Services m_services;
    QString m_folder;
};

// Runs with a QCoreApplication: the test needs an event loop but no display.
QTEST_GUILESS_MAIN(TestCrashReport)
#include "test_crash_report.moc"
