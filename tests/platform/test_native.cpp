#include <chrono>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/native/drives.h"
#include "platform/native/process_info.h"
#include "platform/native/processes.h"
#include "platform/native/shortcut.h"
#include "platform/native/single_instance.h"
#include "support/fake_game.h"
#include "support/test_home.h"

using namespace velk;

namespace {
QStringList toQt(const std::vector<std::string>& list)
{
    QStringList out;
    for (const std::string& item : list) {
        out.append(QString::fromStdString(item));
    }
    return out;
}

bool isRunning(const QString& imageName)
{
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs)) {
        if (QFileInfo(entry.filePath() + QStringLiteral("/exe"))
                .symLinkTarget()
                .endsWith(QLatin1Char('/') + imageName)) {
            return true;
        }
    }
    return false;
}
} // namespace

class TestNative : public QObject {
    Q_OBJECT
private slots:
    void splitCommandLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("quoted program") << "\"C:/My Games/ZodaZudaz.exe\" zodazudaz://abc/"
                                        << QStringList{"C:/My Games/ZodaZudaz.exe", "zodazudaz://abc/"};
        QTest::newRow("link with ampersand")
            << "game velklauncher://auth?token=a&accessKey=b&env=qa"
            << QStringList{"game", "velklauncher://auth?token=a&accessKey=b&env=qa"};
        QTest::newRow("quoted argument") << "p \"a b\" c" << QStringList{"p", "a b", "c"};
        QTest::newRow("escaped quote") << "p a\\\"b" << QStringList{"p", "a\"b"};
        QTest::newRow("backslashes before quote") << "p \"a\\\\\" b" << QStringList{"p", "a\\", "b"};
        QTest::newRow("backslashes kept") << "p C:\\dir\\file" << QStringList{"p", "C:\\dir\\file"};
        QTest::newRow("doubled quote in quotes") << "p \"a\"\"b\"" << QStringList{"p", "a\"b"};
        QTest::newRow("program keeps backslash") << "C:\\a\\b.exe x" << QStringList{"C:\\a\\b.exe", "x"};
        QTest::newRow("blanks around") << "  p \t x  " << QStringList{"p", "x"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void splitCommandLine()
    {
        QFETCH(QString, line);
        QTEST(toQt(native::splitCommandLine(line.toStdString())), "arguments");
    }

    void commandLineArguments()
    {
        const char* argv[] = {
            "velk_launcher", "velklauncher://auth?x=1", "\xff\xfe", "한국어", "\xed\xa0\x80", "\xc0\xaf", ""};
        QCOMPARE(toQt(native::CommandLineArguments(7, argv)),
                 QStringList({"velklauncher://auth?x=1", "", "한국어", "", "", ""}));
        QCOMPARE(native::CommandLineArguments(1, argv).size(), 0u);
    }

    void startsProgramsWithoutAShell_data()
    {
        QTest::addColumn<bool>("quoted");
        QTest::newRow("quoted path") << true;
        QTest::newRow("unquoted path with blanks") << false;
    }
    void startsProgramsWithoutAShell()
    {
        QFETCH(bool, quoted);
        test::FakeGame game(QStringLiteral("FakeGameStart%1").arg(quoted));
        const QString link = QStringLiteral("zodazudaz://tok$en&x=`id`;y=\"1\"/");
        const QString program = quoted ? QLatin1Char('"') + game.path() + QLatin1Char('"') : game.path();
        // The link is one argument: quoted the way a command line quotes it.
        QVERIFY(native::startProcess(
            (program + QStringLiteral(" \"zodazudaz://tok$en&x=`id`;y=\\\"1\\\"/\"")).toStdString()));
        QTRY_COMPARE(game.arguments(), std::optional<QStringList>(QStringList{link}));
        QVERIFY(isRunning(game.name()));
        QVERIFY(native::killProcessesByImageName(game.name().toStdString(), std::chrono::milliseconds(1000)));
    }

    void missingProgramFails()
    {
        QVERIFY(!native::startProcess("\"/nonexistent/ZodaZudaz\" zodazudaz://x/"));
        QVERIFY(!native::startProcess("/nonexistent/with blanks/ZodaZudaz x"));
        QVERIFY(!native::startProcess(""));
        // Not executable: a folder, and a plain file.
        QVERIFY(!native::startProcess("/tmp"));
        QVERIFY(!native::startProcess("/etc/hostname"));
    }

    void killEndsTheGameWithinTheCap()
    {
        test::FakeGame game(QStringLiteral("FakeGameKill"));
        QVERIFY(native::startProcess(('"' + game.path() + "\" a").toStdString()));
        QTRY_VERIFY(game.arguments().has_value());
        QVERIFY(isRunning(game.name()));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(native::killProcessesByImageName(game.name().toStdString(), std::chrono::milliseconds(1000)));
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(!isRunning(game.name()));
        // Nothing of that name runs now: still a success.
        QVERIFY(native::killProcessesByImageName(game.name().toStdString(), std::chrono::milliseconds(1000)));
        QVERIFY(!native::killProcessesByImageName("../bin/sh", std::chrono::milliseconds(10)));
    }

    void shortcutReplacesAnExistingOne()
    {
        test::TestHome home;
        QVERIFY(QDir().mkpath(home.configHome()));
        QFile dirs(home.configHome() + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n");
        dirs.close();
        const QString desktop = home.path() + QStringLiteral("/바탕화면");
        QCOMPARE(QString::fromStdString(native::desktopFolder()), desktop);

        QVERIFY(native::createDesktopShortcut("/opt/velk/1.0.0/velk_launcher", "velk_launcher.desktop"));
        QVERIFY(native::createDesktopShortcut("/opt/velk/1.0.1/velk_launcher", "velk_launcher.desktop"));
        QFile shortcut(desktop + QStringLiteral("/velk_launcher.desktop"));
        QVERIFY(shortcut.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(shortcut.readAll());
        QVERIFY2(text.contains(QStringLiteral("Exec=/opt/velk/1.0.1/velk_launcher\n")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("1.0.0")));
        QVERIFY(QFileInfo(shortcut).isExecutable());
        QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left behind

        QVERIFY(!native::createDesktopShortcut("/opt/velk/velk_launcher", "../escape.desktop"));
        QVERIFY(!native::createDesktopShortcut("/opt/velk/velk_launcher", ""));
    }

    void handOverMessages()
    {
        const std::vector<std::string> arguments{"velklauncher://auth?token=t&env=qa", "", "한국어"};
        const std::vector<std::uint8_t> message = native::encodeHandOver(arguments);
        std::size_t needed = 0;
        QCOMPARE(native::decodeHandOver(message, needed), std::optional(arguments));
        QCOMPARE(needed, message.size());

        // Incomplete: not yet, with the full size known once the length is in.
        std::vector<std::uint8_t> part(message.begin(), message.begin() + 6);
        QCOMPARE(native::decodeHandOver(part, needed), std::nullopt);
        QCOMPARE(needed, message.size());

        const std::vector<std::vector<std::uint8_t>> malformed{
            {0xff, 0xff, 0xff, 0x7f},  // longer than any hand-over
            {2, 0, 0, 0, 7, 0},        // a string, not a list
            {3, 0, 0, 0, 12, 1, 3},    // a list of a number
            {4, 0, 0, 0, 12, 1, 7, 5}, // a string longer than its bytes
        };
        for (const auto& bytes : malformed) {
            QCOMPARE(native::decodeHandOver(bytes, needed), std::nullopt);
        }
    }

    void drivesHoldTheirPaths()
    {
        const std::vector<native::Drive> drives = native::listDrives();
        QVERIFY(!drives.empty());
        const std::string home = native::driveOf(QDir::homePath().toStdString());
        QVERIFY(!home.empty());
        // The volume of a folder that does not exist yet is the one of its nearest existing parent.
        QCOMPARE(native::driveOf(QDir::homePath().toStdString() + "/VELK/not/yet/there"), home);
        QCOMPARE(native::driveOf("/"), std::string("/"));
        for (const native::Drive& drive : drives) {
            QVERIFY(!drive.name.empty());
            if (drive.freeBytes) {
                QVERIFY(*drive.freeBytes >= 0);
            }
        }
    }

    void instanceSocketsLiveInAPrivateFolder()
    {
        const std::string a = native::instanceSocketPath("VELK_LAUNCHER_WINDOW", "Launcher 1.0.0+1");
        const std::string b = native::instanceSocketPath("VELK_LAUNCHER_WINDOW", "Launcher 1.0.1+2");
        QVERIFY(!a.empty());
        QVERIFY(a != b);
        QCOMPARE(native::instanceSocketPath("VELK_LAUNCHER_WINDOW", "Launcher 1.0.0+1"), a);
        struct stat info {};
        QCOMPARE(::stat(QFileInfo(QString::fromStdString(a)).absolutePath().toUtf8().constData(), &info), 0);
        QCOMPARE(info.st_uid, ::getuid());
        QCOMPARE(info.st_mode & 077, 0u);
        // Nobody listens there: a hand-over finds no launcher.
        QCOMPARE(native::handOverToRunningInstance("VELK_LAUNCHER_WINDOW", "Launcher 9.9.9+9", {"x"}),
                 native::HandOver::noInstance);
        QCOMPARE(native::handOverToRunningInstance("VELK_LAUNCHER_WINDOW", "", {"x"}),
                 native::HandOver::noInstance);
    }
};

QTEST_GUILESS_MAIN(TestNative)
#include "test_native.moc"
