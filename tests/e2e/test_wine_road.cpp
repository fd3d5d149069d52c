// The Windows launcher (velk_launcher.exe, cross-built) under Wine, on an X server of the test's
// own, against the local game services: the road of a login link from the start argument to the
// running game, a second start's hand-over, Exit from the tray, the log and `--diagnose`, the login
// screen, and the self-update into the next version's folder. The cases run in order and build on each other.
//
// Wine stands in for Windows here. Where the two differ, the test relies on what Windows does and
// says so: Wine's window manager is none (Xvfb has none), so the launcher's window is an X window
// whose title is the Windows title; the notification area is Wine's own tray window.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "sim/services.h"
#include "support/envelope.h"
#include "support/files.h"
#include "support/game_arguments.h"
#include "support/launcher_runs.h"
#include "support/road_services.h"
#include "support/settings_file.h"
#include "support/x_display.h"
#include "velk_build_settings.h"

using namespace velk;

using test::copyFolder;
using test::readAll;
using test::tokenOf;

namespace {
constexpr int kTimeout = 60000; // Wine starts a program in seconds, not milliseconds

// The one folder inside `parent` (a deploy folder holds one launcher version).
QString onlyFolderIn(const QString& parent)
{
    const QStringList folders = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? parent + QLatin1Char('/') + folders.first() : QString();
}
} // namespace

class TestWineRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString build = qEnvironmentVariable("VELK_WIN32_BUILD");
        m_build = build;
        QVERIFY2(!build.isEmpty(), "VELK_WIN32_BUILD names the Windows build (its CTest entry sets it)");
        m_deployed = onlyFolderIn(build + QStringLiteral("/deploy/velk_launcher"));
        m_deployedNext = onlyFolderIn(build + QStringLiteral("/deploy-next/velk_launcher"));
        const QString fakeGame = build + QStringLiteral("/bin/fake-game/ZodaZudaz.exe");
        QVERIFY2(QFileInfo(m_deployed + QStringLiteral("/velk_launcher.exe")).isFile(),
                 qPrintable(m_deployed));
        QVERIFY2(QFileInfo(m_deployedNext + QStringLiteral("/velk_launcher.exe")).isFile(),
                 qPrintable(m_deployedNext));
        QVERIFY(QFileInfo(fakeGame).isFile());
        m_wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        m_wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
        QVERIFY2(!m_wine.isEmpty() && !m_wineserver.isEmpty(), "Wine is needed (scripts/test installs it)");
        QVERIFY(m_home.isValid());
        // A run of its own on the screen of a 1080p laptop at 150 % (144 dpi) says so.
        m_dpi = qEnvironmentVariableIntValue("VELK_ROAD_DPI");
        QVERIFY2(m_display.start(test::roadScreen(QSize(1600, 1000))),
                 "Xvfb and xdotool are needed (scripts/test installs them)");

        // The services: the launcher just built is the one announced, so a login goes on to the
        // main screen; the client 1.0.0 has the Windows fake game as its executable.
        m_services.start();
        test::announceThisLauncher(m_services);
        test::serveDemoClients(m_services, m_home.path() + QStringLiteral("/served"), fakeGame.toStdString(),
                               "ZodaZudaz.exe");

        // A Wine prefix of our own, on our display, kept alive between the launcher's starts.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("WINEPREFIX"), m_home.path() + QStringLiteral("/prefix"));
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        m_environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                             QStringLiteral("winemenubuilder.exe=d;mscoree,mshtml="));
        m_environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        m_environment.insert(QStringLiteral("VELK_LOCAL_SERVICES"),
                             QString::fromStdString(m_services.baseUrl()));
        for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            m_environment.remove(QString::fromLatin1(name));
        }
        QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/prefix")));
        QVERIFY(test::runToEnd(m_wineserver, {QStringLiteral("-p")}, m_environment));
        QVERIFY2(
            test::runToEnd(m_wine, {QStringLiteral("wineboot"), QStringLiteral("-i")}, m_environment, 180000),
            "the Wine prefix did not boot");
        if (m_dpi) {
            QVERIFY(test::runToEnd(m_wine,
                                   {QStringLiteral("reg"), QStringLiteral("add"),
                                    QStringLiteral("HKCU\\Control Panel\\Desktop"), QStringLiteral("/v"),
                                    QStringLiteral("LogPixels"), QStringLiteral("/t"),
                                    QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QString::number(m_dpi),
                                    QStringLiteral("/f")},
                                   m_environment, 60000));
        }
        m_drive = m_home.path() + QStringLiteral("/prefix/drive_c");
        const QStringList users = QDir(m_drive + QStringLiteral("/users"))
                                      .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        const qsizetype user = users.indexOf(QRegularExpression(QStringLiteral("^(?!Public$).*")));
        QVERIFY(user >= 0);
        const QString userFolder = m_drive + QStringLiteral("/users/") + users.at(user);
        const QString localData = userFolder + QStringLiteral("/AppData/Local");
        m_logs = localData + QLatin1Char('/') + QString::fromUtf8(build::kCompanyName) + QLatin1Char('/') +
                 QString::fromUtf8(build::kProductName) + QStringLiteral("/logs");

        // Wine does not pass QT_* variables on: the lines the test reads are switched on in the
        // file Qt reads on Windows.
        QVERIFY(QDir().mkpath(localData + QStringLiteral("/QtProject")));
        QFile rules(localData + QStringLiteral("/QtProject/qtlogging.ini"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("[Rules]\nvelk.*.info=true\n");
        rules.close();

        // The player chose an install folder at an earlier start, so no folder question opens.
        const QString settingsFolder = localData + QLatin1Char('/') + QString::fromUtf8(build::kCompanyName) +
                                       QLatin1Char('/') + QString::fromUtf8(build::kProductName);
        QVERIFY(QDir().mkpath(settingsFolder));
        m_settings = settingsFolder + QStringLiteral("/settings.json");
        QVERIFY(test::setDownloadPath(m_settings, QStringLiteral("C:/Games/velk_world")));

        // The launcher as an installation puts it: C:\VELK\velk_launcher\<version>\.
        m_version = QString::fromUtf8(build::kProductVersion).section(QLatin1Char('+'), 0, 0);
        m_root = m_drive + QStringLiteral("/VELK/velk_launcher");
        QVERIFY(copyFolder(m_deployed, m_root + QLatin1Char('/') + m_version));
        m_title = QString::fromUtf8(build::kProductName) + QLatin1Char(' ') +
                  QString::fromUtf8(build::kProductVersion);

        m_screenshots = qEnvironmentVariable("VELK_SCREENSHOT_DIR", build + QStringLiteral("/screenshots"));
        QVERIFY(QDir().mkpath(m_screenshots));
    }

    void cleanupTestCase()
    {
        // Ends every program of this prefix: the launchers and the game they started.
        if (!m_wineserver.isEmpty()) {
            test::runToEnd(m_wineserver, {QStringLiteral("-k")}, m_environment);
        }
        for (QProcess* process : m_launchers.processes()) {
            process->waitForFinished(10000);
        }
        m_display.stop();
        m_services.stop();
    }

    void loginLinkReachesTheMainScreen()
    {
        m_link = QString::fromStdString(m_services.issueLoginLink("qa", "player01"));
        m_first = startLauncher({m_link});
        QTRY_VERIFY_WITH_TIMEOUT(requested("/env/qa/auth/api/v2/user/mypage/info/2.do"), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(requested("/env/qa/vuvoziroz_ad/api/launcher/info/patch.do"), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m_display.windowTitled(m_title).has_value(), kTimeout);
        QCOMPARE(m_first->state(), QProcess::Running);
        QVERIFY2(!m_launchers.output(m_first).contains(tokenOf(m_link).toUtf8()),
                 "the link's token reached the log");
    }

    void clientInstallsAndRunStartsTheGame()
    {
        QVERIFY(m_first && m_first->state() == QProcess::Running);
        // The first install tells the player its size before it starts, with the keyboard focus
        // on the notice's button.
        QVERIFY(!QFile::exists(gamePath()));
        confirmNotice(m_first, "dialog shown: Starting download.");
        const std::optional<QString> window = m_display.windowTitled(m_title);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).contains("client run ended: success"), kTimeout);
        QVERIFY(QFileInfo(gamePath()).isFile());
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/client_1.0.0.txt")));
        // Every file has the date of the served one: that is what the next check compares.
        const QString served = m_home.path() + QStringLiteral("/served/1.0.0");
        QDirIterator files(served, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo file(files.next());
            const QFileInfo installed(installRoot() + QLatin1Char('/') +
                                      QDir(served).relativeFilePath(file.filePath()));
            QCOMPARE(installed.size(), file.size());
            QCOMPARE(installed.lastModified(), file.lastModified());
        }
        QVERIFY(!QFile::exists(argumentsFile()));
        QTest::qWait(500);
        screenshot(m_dpi ? QStringLiteral("windows-main-%1dpi.png").arg(m_dpi)
                         : QStringLiteral("windows-main.png"));

        // The whole window on the screen, whatever its scale.
        const std::optional<QRect> frame = m_display.geometryOf(*window);
        QVERIFY(frame);
        QVERIFY2(m_display.offScreen(*frame).isEmpty(), qPrintable(m_display.offScreen(*frame)));
        // The run button sits at the bottom right of the content, left of the settings button,
        // 401 × 51 logical pixels from the corner of the 784-pixel-high window at whatever scale it
        // is drawn. (Wine's UI Automation cannot yet find a control by its name.)
        const qreal scale = frame->height() / 784.0;
        QVERIFY(m_display.clickAt(QPoint(frame->x() + frame->width() - qRound(401 * scale),
                                         frame->y() + frame->height() - qRound(51 * scale))));
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(argumentsFile()),
                                  "the game did not start: is the run button still 401 px left of and 51 px "
                                  "above the window's bottom-right corner?",
                                  kTimeout);
        QCOMPARE(test::gameArguments(argumentsFile()).value_or(QStringList()),
                 QStringList{QStringLiteral("zodazudaz://") + tokenOf(m_link) + QLatin1Char('/')});

        // The launcher hides and waits in the tray; the window stays, only hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!m_display.windowTitled(m_title).has_value(), kTimeout);
        QVERIFY(m_display.windowTitled(m_title, false).has_value());
        QCOMPARE(m_first->state(), QProcess::Running);
    }

    void secondStartHandsOverItsLinkAndExits()
    {
        QVERIFY(m_first && m_first->state() == QProcess::Running);
        m_services.clearRequests();
        m_launchers.output(m_first).clear();
        const QString link = QString::fromStdString(m_services.issueLoginLink("qa", "player01"));
        QProcess* second = startLauncher({link});
        QVERIFY(second->waitForFinished(kTimeout));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).contains("hand-over received: 1 argument(s)"),
                                 kTimeout);
        // The running launcher comes back to the front and logs in with the new link.
        QTRY_VERIFY_WITH_TIMEOUT(m_display.windowTitled(m_title).has_value(), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(requested("/env/qa/auth/api/v2/user/mypage/info/2.do"), kTimeout);
        // Its new main screen checks the client: done before the next case announces an update.
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).contains("client run ended: notStart"),
                                 kTimeout);
        QCOMPARE(m_first->state(), QProcess::Running);
    }

    // An update while another program holds a file it replaces, without sharing, as a running game
    // does: the launcher does not end "success" over the old file. It tries again for a while, then
    // names the file (and, where the system tells, the program) and waits for the player; the
    // version file stays 1.0.0. Once the file is free, Retry moves the copy it already fetched.
    void updateWaitsForAHeldFile()
    {
        QVERIFY(m_first && m_first->state() == QProcess::Running);
        const QString held = installRoot() + QStringLiteral("/Data/sound.pak");
        const QByteArray before = readAll(held);
        QProcess holder;
        holder.setProcessEnvironment(m_environment);
        holder.setProcessChannelMode(QProcess::MergedChannels);
        holder.start(m_wine,
                     {m_build + QStringLiteral("/bin/file-holder/velk_file_holder.exe"),
                      QStringLiteral("C:\\Games\\velk_world_qa\\Data\\sound.pak"), QStringLiteral("600000")});
        QVERIFY(holder.waitForStarted(kTimeout));
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += holder.readAll()).contains("held"), said.constData(), kTimeout);

        m_services.addClientVersion("1.0.1", (m_home.path() + QStringLiteral("/served/1.0.1")).toStdString());
        m_services.clearRequests();
        m_launchers.output(m_first).clear();
        const QString link = QString::fromStdString(m_services.issueLoginLink("qa", "player01"));
        QProcess* second = startLauncher({link});
        QVERIFY(second->waitForFinished(kTimeout));
        confirmNotice(m_first, "dialog shown: Downloading additional resources.");
        // Up to ten seconds of trying again before the player is asked.
        const qsizetype noticed = m_launchers.output(m_first).lastIndexOf("dialog shown:") + 1;
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).indexOf("dialog shown:", noticed) >= 0,
                                 kTimeout);
        const QByteArray asked = m_launchers.output(m_first).mid(noticed);
        // Windows names the holder (the Restart Manager); Wine's has no answer and says "access
        // denied" where Windows says "sharing violation", so the launcher falls back to its words
        // for a file in use.
        QVERIFY2(asked.contains("dialog shown: Close velk_file_holder.exe (process") ||
                     asked.contains("dialog shown: File access denied") ||
                     asked.contains("dialog shown: Access denied."),
                 asked.right(600).constData());
        QVERIFY(!asked.contains("client run ended: success"));
        QCOMPARE(readAll(held), before);
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/temp/Data/sound.pak")));
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/client_1.0.0.txt")));
        QVERIFY(!QFile::exists(installRoot() + QStringLiteral("/client_1.0.1.txt")));
        screenshot(QStringLiteral("windows-file-in-use.png"));

        QFile release(held + QStringLiteral(".release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QVERIFY(holder.waitForFinished(kTimeout));
        QFile::remove(release.fileName());
        m_services.clearRequests();
        confirmNotice(m_first, "dialog shown:"); // Retry, where the focus is
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).contains("client run ended: success"), kTimeout);
        QCOMPARE(readAll(held), readAll(m_home.path() + QStringLiteral("/served/1.0.1/Data/sound.pak")));
        QVERIFY(m_services.requestsTo("/files/client-1.0.1/Data/sound.pak").empty());
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/client_1.0.1.txt")));
        QVERIFY(!QFile::exists(installRoot() + QStringLiteral("/client_1.0.0.txt")));
        QVERIFY(!QFile::exists(installRoot() + QStringLiteral("/temp")));
    }

    void trayExitEndsTheLauncher() { exitFromTheTray(m_first); }

    // The run left its lines in the player's local application data, the link's token not among
    // them; `--diagnose` gathers them, the settings and the hosts' answers into a zip, and prints
    // its summary to the console it was started from.
    void theLogAndTheDiagnosis()
    {
        QFile log(m_logs + QStringLiteral("/launcher.log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QByteArray lines = log.readAll();
        QVERIFY2(lines.contains(" I velk.host: launcher " + QByteArray(build::kProductVersion) + " started"),
                 lines.constData());
        QVERIFY(lines.contains("hand-over received: 1 argument(s)"));
        QVERIFY2(!lines.contains(tokenOf(m_link).toUtf8()), "the link's token reached the log file");

        QProcess diagnose;
        diagnose.setProcessEnvironment(m_environment);
        diagnose.start(m_wine, {m_root + QLatin1Char('/') + m_version + QStringLiteral("/velk_launcher.exe"),
                                QStringLiteral("--diagnose"), QStringLiteral("C:\\support\\diagnostics.zip"),
                                QStringLiteral("--env"), QStringLiteral("qa")});
        QVERIFY(diagnose.waitForFinished(kTimeout));
        const QString output = QString::fromLocal8Bit(diagnose.readAllStandardOutput());
        QVERIFY2(diagnose.exitStatus() == QProcess::NormalExit && diagnose.exitCode() == 0,
                 diagnose.readAllStandardError().constData());
        for (const QString& line :
             {QStringLiteral("Logs:         C:\\users\\"), QStringLiteral("\\AppData\\Local\\VELK\\"),
              QStringLiteral("Install root: C:\\Games\\velk_world"),
              QStringLiteral("Service hosts of the environment \"qa\""),
              QStringLiteral("Written to C:\\support\\diagnostics.zip")}) {
            QVERIFY2(output.contains(line, Qt::CaseInsensitive),
                     qPrintable(line + QStringLiteral("\n") + output));
        }
        QVERIFY2(
            QRegularExpression(QStringLiteral("\n  patch info: +HTTP 200, \\d+ ms")).match(output).hasMatch(),
            qPrintable(output));

        const QString zip = m_drive + QStringLiteral("/support/diagnostics.zip");
        const std::optional<QByteArray> listed =
            test::runToEnd(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}, m_environment);
        QVERIFY(listed);
        QStringList names = QString::fromUtf8(*listed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names, (QStringList{"logs/launcher.log", "settings.json", "summary.txt"}));
        const std::optional<QByteArray> all =
            test::runToEnd(QStringLiteral("unzip"), {QStringLiteral("-p"), zip}, m_environment);
        QVERIFY(all && all->contains("hand-over received"));
        QVERIFY2(!all->contains(tokenOf(m_link).toUtf8()), "the link's token reached the zip");
    }

    void withoutALinkTheLoginScreenShows()
    {
        m_services.clearRequests();
        QProcess* launcher = startLauncher({});
        QTRY_VERIFY_WITH_TIMEOUT(m_display.windowTitled(m_title).has_value(), kTimeout);
        QTest::qWait(1500);
        screenshot(QStringLiteral("windows-login.png"));
        QVERIFY(!requested("/env/qa/auth/api/v2/user/mypage/info/2.do"));
        exitFromTheTray(launcher);
    }

    // An install folder deep in a profile, past the length a Windows path once had: the client
    // installs there with every file and its date in place, as at the usual root. Wine lets any
    // program use such paths; the file seam's own tests (test_win32_files) hold what Windows needs.
    void clientInstallsIntoALongRoot()
    {
        // Windows lets a program past the limit only when its manifest says it can go there.
        QFile program(m_root + QLatin1Char('/') + m_version + QStringLiteral("/velk_launcher.exe"));
        QVERIFY(program.open(QIODevice::ReadOnly));
        QVERIFY(program.readAll().contains(
            "<longPathAware "
            "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"));

        QString base = QStringLiteral("C:/Games");
        for (int level = 0; base.size() < 270; ++level) {
            base +=
                QStringLiteral("/") + QString::number(level) + QStringLiteral(" folder of a deep profile");
        }
        base += QStringLiteral("/velk_world");
        const QString root = m_drive + base.mid(2) + QStringLiteral("_qa");
        QVERIFY(base.size() > 260);
        QVERIFY(test::setDownloadPath(m_settings, base));
        m_services.clearRequests();
        QProcess* launcher =
            startLauncher({QString::fromStdString(m_services.issueLoginLink("qa", "player01"))});
        confirmNotice(launcher, "dialog shown: Starting download.");
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(launcher).contains("client run ended: success"),
                                 kTimeout);
        const QString served = m_home.path() + QStringLiteral("/served/1.0.1");
        QDirIterator files(served, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            const QFileInfo file(files.next());
            const QFileInfo installed(root + QLatin1Char('/') +
                                      QDir(served).relativeFilePath(file.filePath()));
            QVERIFY2(installed.isFile(), qPrintable(installed.filePath()));
            QCOMPARE(installed.size(), file.size());
            QCOMPARE(installed.lastModified(), file.lastModified());
            ++count;
        }
        QVERIFY(count > 1);
        QVERIFY(QFile::exists(root + QStringLiteral("/client_1.0.1.txt")));
        QVERIFY(!QFile::exists(root + QStringLiteral("/temp")));
        exitFromTheTray(launcher);
        QVERIFY(test::setDownloadPath(m_settings, QStringLiteral("C:/Games/velk_world")));
    }

    // The test build's copy that crashes on demand leaves a minidump in the log folder; the next
    // start of the launcher sends it to the ingest as an attachment, and removes it once taken.
    void crashLeavesAMinidumpTheNextStartSends()
    {
        const QString crashing = onlyFolderIn(m_build + QStringLiteral("/deploy-crashing/velk_launcher"));
        if (!QFileInfo(crashing + QStringLiteral("/velk_launcher.exe")).isFile()) {
            QSKIP("the Windows build has no launcher that crashes on demand (VELK_CRASH_TRIGGER is off)");
        }
        const QString folder = m_drive + QStringLiteral("/crashing/") + m_version;
        QVERIFY(copyFolder(crashing, folder));
        QProcess crashed;
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("VELK_CRASH_NOW"), QStringLiteral("1"));
        crashed.setProcessEnvironment(environment);
        crashed.start(m_wine, {folder + QStringLiteral("/velk_launcher.exe")});
        QVERIFY(crashed.waitForFinished(kTimeout));
        QVERIFY(crashed.exitCode() != 0);

        const QStringList dumps = QDir(m_logs).entryList({QStringLiteral("crash-*.dmp")}, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        const QString path = m_logs + QLatin1Char('/') + dumps.first();
        const QByteArray dump = readAll(path);
        QVERIFY2(dump.startsWith("MDMP"), qPrintable(path));

        m_services.clearEnvelopes();
        QProcess* next = startLauncher({});
        QVERIFY(m_services.waitForEnvelopes(1, std::chrono::milliseconds(kTimeout)));
        std::optional<test::EnvelopeItem> attachment;
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            if (const auto parsed = test::parseEnvelope(QByteArray::fromStdString(envelope.body))) {
                attachment = parsed->item(QStringLiteral("attachment"));
                if (attachment) {
                    break;
                }
            }
        }
        QVERIFY2(attachment, "no envelope with an attachment arrived");
        QCOMPARE(attachment->header.value(QStringLiteral("attachment_type")).toString(),
                 QStringLiteral("event.minidump"));
        QCOMPARE(attachment->header.value(QStringLiteral("filename")).toString(), dumps.first());
        QVERIFY(attachment->payload.startsWith("MDMP"));
        QVERIFY(attachment->payload == dump);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m_display.windowTitled(m_title).has_value(), kTimeout);
        exitFromTheTray(next);
    }

    // The launcher in its version folder finds the next version announced: after the player's
    // consent it fetches it into a folder beside its own, points the login links at it, starts it
    // and ends; the new one comes up under its own title and clears the old folder away.
    void selfUpdateStartsTheNextVersion()
    {
        const int buildNumber =
            QString::fromUtf8(build::kProductVersion).section(QLatin1Char('+'), 1).toInt();
        const QString nextVersion = QFileInfo(m_deployedNext).fileName();
        const std::string tree = m_services.addLauncherVersion(nextVersion.toStdString(), buildNumber,
                                                               m_deployedNext.toStdString());
        // As the installer left them: the installed programs' entry of this root, and a desktop
        // shortcut, here one whose target is no program (as after an older version was removed).
        const QString entry = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\velk_launcher");
        QVERIFY(wine({QStringLiteral("reg"), QStringLiteral("add"), entry, QStringLiteral("/v"),
                      QStringLiteral("InstallLocation"), QStringLiteral("/d"),
                      QStringLiteral("C:\\VELK\\velk_launcher"), QStringLiteral("/f")}));
        QVERIFY(wine({QStringLiteral("reg"), QStringLiteral("add"), entry, QStringLiteral("/v"),
                      QStringLiteral("DisplayVersion"), QStringLiteral("/d"), m_version, QStringLiteral("/f")}));
        const QString desktop = desktopFolder();
        QVERIFY(!desktop.isEmpty());
        const QString shortcut = desktop + QStringLiteral("/velk_launcher.lnk");
        QFile placed(shortcut);
        QVERIFY(placed.open(QIODevice::WriteOnly) && placed.write("a shortcut to the version before") > 0);
        placed.close();
        m_services.clearRequests();
        QProcess* old = startLauncher({QString::fromStdString(m_services.issueLoginLink("qa", "player01"))});
        QTRY_VERIFY_WITH_TIMEOUT(requested("/env/qa/vuvoziroz_ad/api/launcher/info/patch.do"), kTimeout);
        // The update notice opens once the patch info names the newer version; nothing is
        // fetched before the player agrees.
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(old).contains("dialog shown:"), kTimeout);
        QVERIFY(!requested("/lists/" + tree + ".txt"));
        confirmNotice(old, "dialog shown:");

        QVERIFY(old->waitForFinished(kTimeout));
        QCOMPARE(old->exitStatus(), QProcess::NormalExit);
        QCOMPARE(old->exitCode(), 0);
        const QString next = m_root + QLatin1Char('/') + nextVersion;
        QVERIFY(QFileInfo(next + QStringLiteral("/velk_launcher.exe")).isFile());

        const QString nextTitle = QString::fromUtf8(build::kProductName) + QLatin1Char(' ') + nextVersion +
                                  QLatin1Char('+') + QString::number(buildNumber);
        QTRY_VERIFY_WITH_TIMEOUT(m_display.windowTitled(nextTitle).has_value(), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_root + QLatin1Char('/') + m_version), kTimeout);
        const std::optional<QByteArray> command =
            test::runToEnd(m_wine,
                           {QStringLiteral("reg"), QStringLiteral("query"),
                            QStringLiteral("HKCU\\Software\\Classes\\velklauncher\\shell\\open\\command"),
                            QStringLiteral("/ve")},
                           m_environment, kTimeout);
        QVERIFY(command);
        const QByteArray expected =
            "\"C:\\VELK\\velk_launcher\\" + nextVersion.toUtf8() + "\\velk_launcher.exe\" \"%1\"";
        QVERIFY2(command->contains(expected), command->constData());

        // The new version lists itself and makes the player's shortcut again, to itself.
        const std::optional<QByteArray> listed = test::runToEnd(
            m_wine, {QStringLiteral("reg"), QStringLiteral("query"), entry, QStringLiteral("/v"), QStringLiteral("DisplayVersion")},
            m_environment, kTimeout);
        QVERIFY(listed);
        QVERIFY2(listed->contains("REG_SZ") && listed->trimmed().endsWith(nextVersion.toUtf8()), listed->constData());
        wine({QStringLiteral("reg"), QStringLiteral("delete"), entry, QStringLiteral("/f")});
        QFile link(shortcut);
        QVERIFY(link.open(QIODevice::ReadOnly));
        const QByteArray content = link.readAll();
        QVERIFY2(!content.startsWith("a shortcut to the version before"), "the desktop shortcut was not made again");
        // The link keeps its target as the system's text: ANSI in its link information, UTF-16 in
        // its strings.
        const QString target =
            QStringLiteral("C:\\VELK\\velk_launcher\\") + nextVersion + QStringLiteral("\\velk_launcher.exe");
        const QByteArray wide(reinterpret_cast<const char*>(target.utf16()), target.size() * 2);
        QVERIFY2(content.contains(target.toLatin1()) || content.contains(wide),
                 "the desktop shortcut does not start the new version");
    }

private:
    // A Wine program run to its end in the test's prefix; whether it succeeded.
    bool wine(const QStringList& arguments)
    {
        return test::runToEnd(m_wine, arguments, m_environment, kTimeout).has_value();
    }

    // The desktop folder of the prefix's user as the shell names it, as a path here.
    QString desktopFolder()
    {
        const std::optional<QByteArray> folders = test::runToEnd(
            m_wine,
            {QStringLiteral("reg"), QStringLiteral("query"),
             QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
             QStringLiteral("/v"), QStringLiteral("Desktop")},
            m_environment, kTimeout);
        if (!folders) {
            return {};
        }
        // "    Desktop    REG_SZ    C:\users\…\Desktop"
        const QString windows = QString::fromLocal8Bit(*folders).section(QStringLiteral("REG_SZ"), 1).trimmed();
        const std::optional<QByteArray> here =
            test::runToEnd(m_wine, {QStringLiteral("winepath.exe"), QStringLiteral("-u"), windows}, m_environment, kTimeout);
        return here ? QString::fromLocal8Bit(here->trimmed()) : QString();
    }

    QProcess* startLauncher(const QStringList& arguments)
    {
        return m_launchers.start(
            m_wine,
            QStringList{m_root + QLatin1Char('/') + m_version + QStringLiteral("/velk_launcher.exe")} +
                arguments,
            m_environment);
    }

    // Waits for the launcher to log the notice, then answers it with the keyboard: the focus
    // is on its button.
    void confirmNotice(QProcess* launcher, const QByteArray& line)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(launcher).contains(line), kTimeout);
        std::optional<QString> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = m_display.windowTitled(m_title)).has_value(), kTimeout);
        QTest::qWait(1000);
        QVERIFY(m_display.pressKeyIn(*window));
    }

    // Right-clicks the launcher's icon in Wine's tray window and picks Exit, the only entry of its
    // menu (a popup titled with the product name).
    void exitFromTheTray(QProcess* launcher)
    {
        QVERIFY(launcher && launcher->state() == QProcess::Running);
        std::optional<QString> tray;
        QTRY_VERIFY_WITH_TIMEOUT(
            (tray = m_display.windowTitled(QStringLiteral("Wine System Tray"))).has_value(), kTimeout);
        const std::optional<QRect> area = m_display.geometryOf(*tray);
        QVERIFY(area);
        const QPoint icon(area->x() + area->height() / 2, area->y() + area->height() / 2);
        QVERIFY(m_display.xdotool(
            {QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y())}));
        // The icon takes clicks once the launcher has set it up.
        std::optional<QString> menu;
        for (int attempt = 0; attempt < 30 && !menu; ++attempt) {
            QVERIFY(m_display.xdotool({QStringLiteral("click"), QStringLiteral("3")}));
            QTest::qWait(1000);
            menu = m_display.windowTitled(QString::fromUtf8(build::kProductName));
        }
        QVERIFY2(menu, "the tray icon's menu did not open");
        const std::optional<QRect> entries = m_display.geometryOf(*menu);
        QVERIFY(entries);
        // Exit is the menu's last entry (the log folder's comes before it).
        QVERIFY(m_display.clickAt(QPoint(entries->center().x(), entries->bottom() - entries->height() / 4)));
        QVERIFY(launcher->waitForFinished(kTimeout));
        QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher->exitCode(), 0);
    }

    void screenshot(const QString& name)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        const QString path = m_screenshots + QLatin1Char('/') + name;
        QVERIFY2(test::runToEnd(QStringLiteral(VELK_SCREENSHOT), {path}, environment), qPrintable(path));
    }

    bool requested(const std::string& path) const { return !m_services.requestsTo(path).empty(); }

    QString installRoot() const { return m_drive + QStringLiteral("/Games/velk_world_qa"); }
    QString gamePath() const { return installRoot() + QStringLiteral("/ZodaZudaz.exe"); }
    QString argumentsFile() const { return installRoot() + QStringLiteral("/fake-game-args.json"); }

    QTemporaryDir m_home;
    sim::Services m_services;
    test::XDisplay m_display;
    QString m_wine;
    QString m_wineserver;
    QString m_build;
    QString m_deployed;
    QString m_deployedNext;
    QString m_drive;
    QString m_root;
    QString m_version;
    QString m_title;
    QString m_link;
    QString m_screenshots;
    QString m_logs;
    QString m_settings;
    int m_dpi = 0;
    QProcessEnvironment m_environment;
    test::LauncherRuns m_launchers;
    QProcess* m_first = nullptr;
};

QTEST_GUILESS_MAIN(TestWineRoad)
#include "test_wine_road.moc"
