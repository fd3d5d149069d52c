// The real launcher crashes (the test build's copy that crashes on demand) and leaves its stack in
// the log folder; the next start of the launcher sends it to the local services' ingest once and
// removes it, and the start after that has nothing to send.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "sim/services.h"
#include "support/envelope.h"
#include "support/player_environment.h"
#include "support/road_services.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {
constexpr int kTimeout = 60000;
} // namespace

class TestCrashRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_services.start();
        test::announceThisLauncher(m_services);
        m_environment = test::playerEnvironment(m_home.path());
        QVERIFY(!m_environment.isEmpty());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velk.*.info=true"));
        m_environment.insert(QStringLiteral("VELK_LOCAL_SERVICES"),
                             QString::fromStdString(m_services.baseUrl()));
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VELK_CRASH_NOW"}) {
            m_environment.remove(QString::fromLatin1(name));
        }
        m_logs = m_home.path() + QStringLiteral("/.local/state/") + QString::fromUtf8(build::kCompanyName) +
                 QLatin1Char('/') + QString::fromUtf8(build::kProductName) + QStringLiteral("/logs");
    }

    void cleanupTestCase()
    {
        // A case that failed half-way leaves its launcher running; it goes with the test.
        for (QProcess* process : std::as_const(m_launchers)) {
            stop(process);
        }
        m_services.stop();
    }

    void crashLeavesItsStackAndTheNextStartSendsIt()
    {
        QProcess crashing;
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("VELK_CRASH_NOW"), QStringLiteral("1"));
        crashing.setProcessEnvironment(environment);
        crashing.setWorkingDirectory(m_home.path());
        crashing.start(QStringLiteral(VELK_LAUNCHER_CRASHING), {});
        QVERIFY(crashing.waitForFinished(kTimeout));
        QCOMPARE(crashing.exitStatus(), QProcess::CrashExit);

        const QStringList reports = QDir(m_logs).entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(QDir(m_logs).entryList({QStringLiteral("crash-*")}, QDir::Files).size() == 1,
                 "more than the one report");
        const QString path = m_logs + QLatin1Char('/') + reports.first();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stack = file.readAll();
        file.close();
        QVERIFY2(stack.startsWith(QByteArray("velk_launcher ") + build::kProductVersion +
                                  " crashed: SIGSEGV (signal 11)\nstack:\n"),
                 stack.constData());
        // The frames as backtrace_symbols_fd writes them, the crashing program's own among them.
        QVERIFY2(stack.count("[0x") >= 3, stack.constData());
        QVERIFY2(stack.contains("velk_launcher_crashing("), stack.constData());

        m_services.clearEnvelopes();
        QProcess* next = start();
        QVERIFY(m_services.waitForEnvelopes(1, std::chrono::milliseconds(kTimeout)));
        const std::vector<sim::Envelope> received = m_services.envelopes();
        QCOMPARE(received.size(), std::size_t(1));
        const std::optional<test::ParsedEnvelope> envelope =
            test::parseEnvelope(QByteArray::fromStdString(received.front().body));
        QVERIFY2(envelope, received.front().body.c_str());
        const std::optional<test::EnvelopeItem> event = envelope->item(QStringLiteral("event"));
        QVERIFY(event);
        QCOMPARE(QJsonDocument::fromJson(event->payload).object().value(QStringLiteral("level")).toString(),
                 QStringLiteral("fatal"));
        const std::optional<test::EnvelopeItem> attachment = envelope->item(QStringLiteral("attachment"));
        QVERIFY(attachment);
        QCOMPARE(attachment->header.value(QStringLiteral("filename")).toString(), reports.first());
        QCOMPARE(attachment->header.value(QStringLiteral("content_type")).toString(),
                 QStringLiteral("text/plain"));
        QCOMPARE(attachment->payload, stack);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), kTimeout);
        stop(next);

        // The start after that has nothing left to send; its first requests show it is up.
        m_services.clearEnvelopes();
        m_services.clearRequests();
        QProcess* third = start();
        QTRY_VERIFY_WITH_TIMEOUT(!m_services.requests().empty(), kTimeout);
        QTest::qWait(2000);
        const std::vector<sim::Envelope> again = m_services.envelopes();
        QVERIFY2(again.empty(), again.empty() ? "" : again.front().body.c_str());
        stop(third);
    }

private:
    QProcess* start()
    {
        auto* process = new QProcess(this);
        m_launchers.append(process);
        process->setProcessEnvironment(m_environment);
        process->setWorkingDirectory(m_home.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(VELK_LAUNCHER), {});
        return process;
    }

    void stop(QProcess* process)
    {
        m_launchers.removeAll(process);
        process->kill();
        process->waitForFinished(kTimeout);
        delete process;
    }

    QTemporaryDir m_home;
    sim::Services m_services;
    QProcessEnvironment m_environment;
    QString m_logs;
    QList<QProcess*> m_launchers;
};

QTEST_GUILESS_MAIN(TestCrashRoad)
#include "test_crash_road.moc"
