#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#include "platform/log_file.h"

using namespace velk;

namespace {

Q_LOGGING_CATEGORY(lcTestLog, "velk.testlog")

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Every line of the folder's logs, oldest first.
QStringList allLines(const QString& folder)
{
    QStringList lines;
    QStringList files = logs::LogFile::files(folder);
    std::reverse(files.begin(), files.end());
    for (const QString& file : files) {
        lines += linesOf(file);
    }
    return lines;
}

} // namespace

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { logs::uninstall(); }

    void rotatesAtTheCapAndKeepsTheNewest()
    {
        QTemporaryDir dir;
        // 10 lines of 20 bytes with their line breaks fit a file of 200 bytes; 4 files are kept.
        logs::LogFile log(dir.path(), 200, 3);
        for (int i = 0; i < 95; ++i) {
            log.write(QStringLiteral("line %1").arg(i, 14, 10, QLatin1Char('0')));
        }
        const QStringList files = logs::LogFile::files(dir.path());
        QCOMPARE(files, (QStringList{dir.filePath("launcher.log"), dir.filePath("launcher.1.log"),
                                     dir.filePath("launcher.2.log"), dir.filePath("launcher.3.log")}));
        for (const QString& file : files) {
            QVERIFY2(QFileInfo(file).size() <= 200, qPrintable(file));
        }
        QCOMPARE(QFileInfo(files.at(1)).size(), 200);
        QStringList expected;
        for (int i = 60; i < 95; ++i) {
            expected.append(QStringLiteral("line %1").arg(i, 14, 10, QLatin1Char('0')));
        }
        QCOMPARE(allLines(dir.path()), expected);
    }

    void aLineLongerThanTheCapStillGoesIn()
    {
        QTemporaryDir dir;
        logs::LogFile log(dir.path(), 16, 2);
        log.write(QStringLiteral("short"));
        log.write(QString(40, QLatin1Char('x')));
        QCOMPARE(linesOf(dir.filePath("launcher.log")), QStringList{QString(40, QLatin1Char('x'))});
        QCOMPARE(linesOf(dir.filePath("launcher.1.log")), QStringList{QStringLiteral("short")});
    }

    void redaction_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("login link") << "link: velklauncher://auth?token=abc&accessKey=def&env=live done"
                                    << "link: velklauncher://<redacted> done";
        QTest::newRow("login link quoted, other case") << "\"VelkLauncher://auth/?token=eyJ.x.y\""
                                                       << "\"VelkLauncher://<redacted>\"";
        QTest::newRow("game start link") << "start ZodaZudaz \"zodazudaz://t0k3n/\""
                                         << "start ZodaZudaz \"zodazudaz://<redacted>\"";
        QTest::newRow("token in a query") << "GET https://h/x.do?a=1&token=s3cr3t&b=2"
                                          << "GET https://h/x.do?a=1&token=<redacted>&b=2";
        QTest::newRow("access token, key, sentry key")
            << "access_token=AAA accessKey=BBB sentry_key=CCC api-key=DDD"
            << "access_token=<redacted> accessKey=<redacted> sentry_key=<redacted> api-key=<redacted>";
        QTest::newRow("password in a form") << "username=player01&password=Velk!2345"
                                            << "username=player01&password=<redacted>";
        QTest::newRow("authorization bearer") << "Authorization: Bearer abc.def-ghi"
                                              << "Authorization: <redacted>";
        QTest::newRow("bare bearer") << "sent bearer eyJhbGciOi.eyJzdWIi.c2ln== to it"
                                     << "sent Bearer <redacted> to it";
        QTest::newRow("proxy authorization") << "Proxy-Authorization: Basic dXNlcjpwYXNz"
                                             << "Proxy-Authorization: <redacted>";
        QTest::newRow("access key header") << "zuredu-diverizudor: 0xdeadbeef"
                                           << "zuredu-diverizudor: <redacted>";
        QTest::newRow("error report key header")
            << "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=abc, sentry_client=velk"
            << "X-Sentry-Auth: <redacted>";
        QTest::newRow("json password and sealed")
            << "{\"username\":\"p\",\"password\":\"Velk!2345\",\"velkapp.string_proxy_password_sealed\" : "
               "\"AQID\\\"x\"}"
            << "{\"username\":\"p\",\"password\": \"<redacted>\",\"velkapp.string_proxy_password_sealed\": "
               "\"<redacted>\"}";
        QTest::newRow("user and password in an address")
            << "proxy: http://bob:hunter2@proxy.example:3128/"
            << "proxy: http://bob:<redacted>@proxy.example:3128/";
        QTest::newRow("ordinary address unchanged")
            << "GET http://127.0.0.1:18700/launcher/x.json?env=live 200"
            << "GET http://127.0.0.1:18700/launcher/x.json?env=live 200";
        QTest::newRow("words about secrets unchanged")
            << "the proxy password could not be stored: no keyring"
            << "the proxy password could not be stored: no keyring";
    }
    void redaction()
    {
        QFETCH(QString, line);
        QTEST(logs::redact(line), "expected");
    }

    void linesGoToTheStateFolderRedacted_data()
    {
        QTest::addColumn<bool>("stateHomeSet");
        QTest::newRow("XDG_STATE_HOME") << true;
        QTest::newRow("home's .local/state") << false;
    }
    void linesGoToTheStateFolderRedacted()
    {
        QFETCH(bool, stateHomeSet);
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        qputenv("HOME", home.path().toUtf8());
        if (stateHomeSet) {
            qputenv("XDG_STATE_HOME", home.filePath("state").toUtf8());
        } else {
            qunsetenv("XDG_STATE_HOME");
        }
        const QString folder = logs::logFolder(QStringLiteral("VELK"), QStringLiteral("velk_launcher"));
        qputenv("HOME", oldHome);
        qputenv("XDG_STATE_HOME", oldState);
        QCOMPARE(folder, home.filePath(stateHomeSet ? "state/VELK/velk_launcher/logs"
                                                    : ".local/state/VELK/velk_launcher/logs"));

        logs::LogFile log(folder);
        QVERIFY(log.isOpen());
        logs::install(&log);
        qCWarning(lcTestLog).noquote() << "opening velklauncher://auth?token=abc&accessKey=def";
        qCInfo(lcTestLog).noquote() << "Starting download.\nIf VELK WORLD is running,";
        logs::uninstall();
        qCWarning(lcTestLog) << "after the handler went";

        const QStringList lines = linesOf(folder + QStringLiteral("/launcher.log"));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("Z I velk.testlog: Starting download.")),
                 qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("    If VELK WORLD is running,"));
        const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z W velk\\.testlog: "
                           "opening velklauncher://<redacted>$"));
        QVERIFY2(form.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    }

    void threadsNeverMixTheirLines()
    {
        QTemporaryDir dir;
        // Small files, so that rotations happen while the threads write.
        logs::LogFile log(dir.path(), 16 * 1024, 100);
        logs::install(&log);
        constexpr int kThreads = 6;
        constexpr int kLines = 400;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < kLines; ++i) {
                    qCInfo(lcTestLog).noquote() << QStringLiteral("thread %1 line %2 %3")
                                                       .arg(t)
                                                       .arg(i)
                                                       .arg(QString(40, QLatin1Char('a' + t)));
                }
            }));
        }
        for (auto& thread : threads) {
            thread->start();
        }
        for (auto& thread : threads) {
            QVERIFY(thread->wait(30000));
        }
        logs::uninstall();

        const QRegularExpression form(
            QStringLiteral("^\\S+ I velk\\.testlog: thread (\\d) line (\\d+) ([a-f]+)$"));
        std::vector<int> next(kThreads, 0);
        for (const QString& line : allLines(dir.path())) {
            const QRegularExpressionMatch match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            const int t = match.captured(1).toInt();
            QCOMPARE(match.captured(3), QString(40, QLatin1Char('a' + t)));
            QCOMPARE(match.captured(2).toInt(), next[t]);
            ++next[t];
        }
        QCOMPARE(next, std::vector<int>(kThreads, kLines));
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "test_log_file.moc"
