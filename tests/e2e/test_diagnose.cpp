// `velk_launcher --diagnose <zip>`, the real executable, against the local game services, against
// no services at all and against a host that takes the connection and never answers.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/services.h"
#include "support/road_services.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {

// Secrets the player's files hold; none may leave in the zip.
const QStringList kSecrets{"TOKSECRET",    "KEYSECRET",   "SEALEDSECRET",
                           "ACCESSSECRET", "PROXYSECRET", "LOGSECRET"};
const QStringList kHostKinds{"auth API",     "patch info",   "launcher patch list", "client patch list",
                             "web login",    "content",      "content image",       "chain API",
                             "error report", "address check"};

// A loopback port that takes connections into its queue and never answers them.
class SilentPort {
public:
    SilentPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 64);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(m_socket); }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A loopback port nobody listens on.
int closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

QByteArray unzip(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    process.waitForFinished(20000);
    return process.readAllStandardOutput();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestDiagnose : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_services.start();
        const std::filesystem::path clients =
            test::serveDemoClients(m_services, m_served.path() + QStringLiteral("/served"), VELK_FAKE_GAME);
        // This very launcher is the one announced, so a normal run does not update itself.
        const QStringList version = QString::fromUtf8(build::kProductVersion).split(QLatin1Char('+'));
        m_services.addLauncherVersion(version.value(0).toStdString(), version.value(1).toInt(),
                                      clients / "1.0.0");
    }
    void cleanupTestCase() { m_services.stop(); }

    void collectsWithoutSecrets_data()
    {
        QTest::addColumn<QString>("services");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("environment"); // as asked for with --env; none: live
        QTest::newRow("local services") << "up" << true << "";
        QTest::newRow("local services, another environment") << "up" << true << "qa";
        QTest::newRow("nothing listens") << "closed" << false << "";
        QTest::newRow("a host that never answers") << "silent" << false << "dev";
    }
    void collectsWithoutSecrets()
    {
        QFETCH(QString, services);
        QFETCH(bool, reachable);
        QFETCH(QString, environment);
        const QString probed = environment.isEmpty() ? QStringLiteral("live") : environment;
        SilentPort silent;
        QString base = QString::fromStdString(m_services.baseUrl());
        if (services == QLatin1String("closed")) {
            base = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        } else if (services == QLatin1String("silent")) {
            base = QStringLiteral("http://127.0.0.1:%1").arg(silent.port());
        }

        QTemporaryDir home;
        const QString product = QStringLiteral("/VELK/") + QString::fromUtf8(build::kProductName);
        const QString installRoot = home.filePath(QStringLiteral("Games/velk_world"));
        const QJsonObject settings{
            {QStringLiteral("velkapp.string_download_path"), installRoot},
            {QStringLiteral("velkapp.string_proxy_kind"), QStringLiteral("direct")},
            {QStringLiteral("velkapp.string_proxy_user"), QStringLiteral("bob")},
            {QStringLiteral("velkapp.string_proxy_password_sealed"), QStringLiteral("SEALEDSECRET")},
            {QStringLiteral("velkapp.string_access_token"), QStringLiteral("ACCESSSECRET")},
            {QStringLiteral("velkapp.string_last_link"),
             QStringLiteral("velklauncher://auth?token=TOKSECRET&accessKey=KEYSECRET&env=live")},
            {QStringLiteral("velkapp.string_proxy_note"),
             QStringLiteral("http://bob:PROXYSECRET@proxy.example:3128")},
        };
        writeFile(home.filePath(QStringLiteral(".config")) + product + QStringLiteral("/settings.json"),
                  QJsonDocument(settings).toJson());
        // Logs of earlier runs, one from before the filter was there.
        const QString logs =
            home.filePath(QStringLiteral(".local/state")) + product + QStringLiteral("/logs");
        writeFile(logs + QStringLiteral("/launcher.log"), "2026-12-16T10:00:00.000Z I velk.host: started\n");
        writeFile(logs + QStringLiteral("/launcher.1.log"),
                  "2026-12-16T09:00:00.000Z W velk.net: GET /x.do?token=LOGSECRET\n");

        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("HOME"), home.path());
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        variables.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".local/state")));
        variables.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        variables.insert(QStringLiteral("VELK_LOCAL_SERVICES"), base);
        // No window, so no display is needed.
        variables.remove(QStringLiteral("DISPLAY"));
        variables.remove(QStringLiteral("WAYLAND_DISPLAY"));
        variables.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const QString zipPath = home.filePath(QStringLiteral("out/diagnostics.zip"));
        QStringList arguments{QStringLiteral("--diagnose"), zipPath};
        if (!environment.isEmpty()) {
            arguments << QStringLiteral("--env") << environment;
        }
        m_services.clearRequests();
        QProcess launcher;
        launcher.setProcessEnvironment(variables);
        QElapsedTimer clock;
        clock.start();
        launcher.start(QStringLiteral(VELK_LAUNCHER), arguments);
        QVERIFY(launcher.waitForFinished(30000));
        const QString output = QString::fromUtf8(launcher.readAllStandardOutput());
        const QByteArray errors = launcher.readAllStandardError();
        QVERIFY2(launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0,
                 errors.constData());
        // Five seconds per host at most, the hosts asked side by side.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));

        QStringList names = QString::fromUtf8(unzip({QStringLiteral("-Z1"), zipPath}))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names,
                 (QStringList{"logs/launcher.1.log", "logs/launcher.log", "settings.json", "summary.txt"}));
        for (const QString& name : names) {
            const QByteArray content = unzip({QStringLiteral("-p"), zipPath, name});
            QVERIFY(!content.isEmpty());
            for (const QString& secret : kSecrets) {
                QVERIFY2(!content.contains(secret.toUtf8()),
                         qPrintable(name + QStringLiteral(": ") + secret));
            }
        }
        for (const QString& secret : kSecrets) {
            QVERIFY2(!output.contains(secret) && !errors.contains(secret.toUtf8()), qPrintable(secret));
        }
        const QJsonObject cleaned =
            QJsonDocument::fromJson(unzip({QStringLiteral("-p"), zipPath, QStringLiteral("settings.json")}))
                .object();
        QCOMPARE(cleaned.value(QStringLiteral("velkapp.string_download_path")).toString(), installRoot);
        QCOMPARE(cleaned.value(QStringLiteral("velkapp.string_proxy_user")).toString(),
                 QStringLiteral("bob"));
        QCOMPARE(cleaned.value(QStringLiteral("velkapp.string_last_link")).toString(),
                 QStringLiteral("<removed>"));

        const QString summary =
            QString::fromUtf8(unzip({QStringLiteral("-p"), zipPath, QStringLiteral("summary.txt")}));
        QVERIFY2(output.startsWith(summary), qPrintable(output));
        for (const QString& line :
             {QStringLiteral("Launcher:     ") + QString::fromUtf8(build::kProductVersion),
              QStringLiteral("Qt:           ") + QString::fromLatin1(qVersion()),
              QStringLiteral("HTTP:         libcurl/"), QStringLiteral("Install root: ") + installRoot,
              QStringLiteral("Logs:         ") + logs + QStringLiteral(" (2 files"),
              QStringLiteral("Service hosts of the environment \"%1\"").arg(probed)}) {
            QVERIFY2(summary.contains(line), qPrintable(line + QStringLiteral("\n") + summary));
        }
        if (reachable) {
            QVERIFY(
                !m_services
                     .requestsTo("/env/" + probed.toStdString() + "/vuvoziroz_ad/api/launcher/info/patch.do")
                     .empty());
        }
        for (const QString& kind : kHostKinds) {
            const QRegularExpression row(
                QStringLiteral("\\n  %1: +(\\S[^\\n]*)\\n").arg(QRegularExpression::escape(kind)));
            const QRegularExpressionMatch match = row.match(summary);
            QVERIFY2(match.hasMatch(), qPrintable(kind + QStringLiteral("\n") + summary));
            const QString result = match.captured(1);
            if (kind.endsWith(QLatin1String("patch list")) && !reachable) {
                // Only the patch info names them.
                QVERIFY2(result.startsWith(QStringLiteral("not probed")), qPrintable(result));
            } else if (reachable) {
                QVERIFY2(QRegularExpression(QStringLiteral("^HTTP \\d{3}, \\d+ ms")).match(result).hasMatch(),
                         qPrintable(kind + QStringLiteral(": ") + result));
            } else {
                QVERIFY2(result.startsWith(QStringLiteral("unreachable (")),
                         qPrintable(kind + QStringLiteral(": ") + result));
            }
        }
        if (reachable) {
            // The small files come with their speed.
            for (const QString& kind :
                 {QStringLiteral("patch info"), QStringLiteral("launcher patch list"),
                  QStringLiteral("client patch list"), QStringLiteral("content image")}) {
                const QRegularExpression row(
                    QStringLiteral("\\n  %1: +HTTP 200, \\d+ ms, [\\d.]+ \\w+ in [\\d.]+ \\w+/s\\n")
                        .arg(kind));
                QVERIFY2(row.match(summary).hasMatch(), qPrintable(kind + QStringLiteral("\n") + summary));
            }
        }
    }

    // A normal run writes its lines into the state folder, the start link's secrets not among them.
    void aRunLogsToTheStateFolder()
    {
        QTemporaryDir home;
        const QString runtime = home.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.remove(QStringLiteral("XDG_STATE_HOME"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velk.*.info=true"));
        environment.insert(QStringLiteral("VELK_LOCAL_SERVICES"),
                           QString::fromStdString(m_services.baseUrl()));
        const QString link = QString::fromStdString(m_services.issueLoginLink("live", "player01"));
        const QString token = test::tokenOf(link);
        QVERIFY(!token.isEmpty());

        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.start(QStringLiteral(VELK_LAUNCHER), {link});
        QVERIFY(launcher.waitForStarted(10000));
        const auto stop = qScopeGuard([&launcher] {
            launcher.kill();
            launcher.waitForFinished(10000);
        });
        const QString log = home.filePath(QStringLiteral(".local/state/VELK/")) +
                            QString::fromUtf8(build::kProductName) + QStringLiteral("/logs/launcher.log");
        const auto text = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // The start line, then the first line of the module once it talks to the services.
        QTRY_VERIFY_WITH_TIMEOUT(text().contains(QStringLiteral(" I velk.host: launcher ") +
                                                 QString::fromUtf8(build::kProductVersion) +
                                                 QStringLiteral(" started")),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_services.requestsTo("/env/live/auth/api/v2/user/mypage/info/2.do").empty(), 20000);
        QVERIFY2(!text().contains(token), qPrintable(text()));
        QCOMPARE(launcher.state(), QProcess::Running);
    }

    void aWrongCommandLineSaysHow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no zip") << QStringList{};
        QTest::newRow("an empty zip name") << QStringList{""};
        QTest::newRow("an environment nobody runs") << QStringList{"out.zip", "--env", "prod"};
        QTest::newRow("--env without its name") << QStringList{"out.zip", "--env"};
        QTest::newRow("something else after the zip") << QStringList{"out.zip", "--verbose", "qa"};
    }
    void aWrongCommandLineSaysHow()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir folder;
        QProcess launcher;
        launcher.setWorkingDirectory(folder.path());
        launcher.start(QStringLiteral(VELK_LAUNCHER), QStringList{QStringLiteral("--diagnose")} + arguments);
        QVERIFY(launcher.waitForFinished(10000));
        QCOMPARE(launcher.exitCode(), 2);
        QVERIFY(launcher.readAllStandardError().contains(
            "usage: velk_launcher --diagnose <zip file> [--env live|liveqa|qa|dev]"));
        QVERIFY(QDir(folder.path()).isEmpty());
    }

private:
    sim::Services m_services;
    QTemporaryDir m_served;
};

QTEST_GUILESS_MAIN(TestDiagnose)
#include "test_diagnose.moc"
