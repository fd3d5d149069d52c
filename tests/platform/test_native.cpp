#include <chrono>
#include <system_error>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/native/desktop_entry.h"
#include "platform/native/desktop_entry_files.h"
#include "platform/native/drives.h"
#include "platform/native/process_info.h"
#include "platform/native/processes.h"
#include "platform/native/shortcut.h"
#include "platform/native/single_instance.h"
#include "platform/native/url_scheme.h"
#include "velk_build_settings.h"
#include "support/fake_game.h"
#include "support/files.h"
#include "support/launcher_file.h"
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

    // What a downloaded launcher is checked by before it is registered or started: the version its
    // file names, read without running it.
    void programVersion_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: this test program's own file
        QTest::addColumn<QString>("version");
        QTest::newRow("this program") << QByteArray() << QString::fromUtf8(build::kProductVersion);
        QTest::newRow("a launcher") << test::launcherFile("1.0.2+7", QByteArray(4096, 'x')) << "1.0.2+7";
        QTest::newRow("no note") << QByteArray("#!/bin/sh\necho 1.0.2+7\n") << "";
        QTest::newRow("cut inside the note") << test::launcherFile("1.0.2+7").chopped(6) << "";
        QByteArray thirtyTwoBits = test::launcherFile("1.0.2+7");
        thirtyTwoBits[4] = 1;
        QTest::newRow("a 32-bit file") << thirtyTwoBits << "";
        QByteArray otherOwner = test::launcherFile("1.0.2+7");
        otherOwner.replace(otherOwner.indexOf("VELK"), 4, QByteArray("GNU\0", 4));
        QTest::newRow("another owner's note") << otherOwner << "";
        QTest::newRow("more than a version") << test::launcherFile("1.0.2 --flag") << "";
    }
    void programVersion()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir folder;
        QString path = QCoreApplication::applicationFilePath();
        if (!bytes.isEmpty()) {
            path = folder.path() + QStringLiteral("/velk_launcher");
            test::writeFile(path, bytes);
        }
        QTEST(QString::fromStdString(native::programVersion(path.toStdString())), "version");
        QCOMPARE(native::programVersion((folder.path() + QStringLiteral("/missing")).toStdString()), "");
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

    void keyFileEdit_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("after");
        const QByteArray scheme = "x-scheme-handler/velklauncher";
        QTest::newRow("the next group's comment stays with it")
            << QByteArray("# mine\n[Default Applications]\ntext/html=browser.desktop\n\n# the next group\n"
                          "[Added Associations]\nimage/png=viewer.desktop;\n")
            << QByteArray("Default Applications") << scheme
            << QByteArray("# mine\n[Default Applications]\ntext/html=browser.desktop\n" + scheme +
                          "=NEW\n\n# the next group\n[Added Associations]\nimage/png=viewer.desktop;\n");
        QTest::newRow("a repeated key takes the value on every line")
            << QByteArray("[Default Applications]\n" + scheme + "=old.desktop\ntext/html=b.desktop\n" +
                          scheme + "=older.desktop\n")
            << QByteArray("Default Applications") << scheme
            << QByteArray("[Default Applications]\n" + scheme + "=NEW\ntext/html=b.desktop\n" + scheme +
                          "=NEW\n");
        QTest::newRow("a repeated group")
            << QByteArray("[Default Applications]\na=1\n[Added Associations]\nb=2\n[Default Applications]\n"
                          "c=3\n\n")
            << QByteArray("Default Applications") << scheme
            << QByteArray("[Default Applications]\na=1\n[Added Associations]\nb=2\n[Default Applications]\n"
                          "c=3\n" +
                          scheme + "=NEW\n\n");
        QTest::newRow("keys before any group and lines without a key")
            << QByteArray("top=1\nno equals sign\n=no key\n[Desktop Entry]\nName=VELK\njunk line\n")
            << QByteArray("Desktop Entry") << QByteArray("Exec")
            << QByteArray(
                   "top=1\nno equals sign\n=no key\n[Desktop Entry]\nName=VELK\nExec=NEW\njunk line\n");
        QTest::newRow("a locale variant is another key")
            << QByteArray("[Desktop Entry]\nName[ko]=벨크\nName = VELK \nName[en_GB]=VELK\n")
            << QByteArray("Desktop Entry") << QByteArray("Name")
            << QByteArray("[Desktop Entry]\nName[ko]=벨크\nName=NEW\nName[en_GB]=VELK\n");
        QTest::newRow("lines ending in CR LF keep it")
            << QByteArray("[Default Applications]\r\ntext/html=b.desktop\r\n\r\n[Other]\r\nx=y\r\n")
            << QByteArray("Default Applications") << scheme
            << QByteArray("[Default Applications]\r\ntext/html=b.desktop\r\n" + scheme +
                          "=NEW\r\n\r\n[Other]\r\nx=y\r\n");
        QTest::newRow("a header with blanks around it")
            << QByteArray("  [Default Applications] \n" + scheme + "=old.desktop\n")
            << QByteArray("Default Applications") << scheme
            << QByteArray("  [Default Applications] \n" + scheme + "=NEW\n");
        QTest::newRow("an indented comment is no key")
            << QByteArray("[Desktop Entry]\n  # Exec=/old\nExec=/opt/velk\n") << QByteArray("Desktop Entry")
            << QByteArray("Exec") << QByteArray("[Desktop Entry]\n  # Exec=/old\nExec=NEW\n");
        QTest::newRow("a new group goes last")
            << QByteArray("[Added Associations]\nimage/png=viewer.desktop;")
            << QByteArray("Default Applications") << scheme
            << QByteArray("[Added Associations]\nimage/png=viewer.desktop;\n\n"
                          "[Default Applications]\n" +
                          scheme + "=NEW\n");
    }
    // What the person keeps in their own files comes back byte for byte; only the key we set changes,
    // and a reader finds the new value whichever of its lines it takes.
    void keyFileEdit()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, group);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, after);
        native::KeyFile file = native::KeyFile::parse(before.toStdString());
        const QByteArray unchanged = QByteArray::fromStdString(file.text());
        QCOMPARE(unchanged, before.endsWith('\n') ? before : before + '\n');
        file.setValue(group.toStdString(), key.toStdString(), "NEW");
        QCOMPARE(QByteArray::fromStdString(file.text()), after);
        // Kept in a variable: the value points into the file it was read from.
        const native::KeyFile reread = native::KeyFile::parse(file.text());
        const std::string* value = reread.value(group.toStdString(), key.toStdString());
        QVERIFY(value);
        QCOMPARE(*value, std::string("NEW"));
    }

    void keyFileValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("value"); // null: absent
        QTest::newRow("the last of a repeated key, as the shell and the desktops read it")
            << QByteArray("XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n")
            << QByteArray() << QByteArray("XDG_DESKTOP_DIR") << QStringLiteral("\"$HOME/Desktop\"");
        QTest::newRow("a locale variant is not the key")
            << QByteArray("[Desktop Entry]\nName[ko]=벨크\n") << QByteArray("Desktop Entry")
            << QByteArray("Name") << QString();
        QTest::newRow("blanks around the key and the value")
            << QByteArray("[Desktop Entry]\n  Name\t= VELK \r\n") << QByteArray("Desktop Entry")
            << QByteArray("Name") << QStringLiteral("VELK");
        QTest::newRow("a header followed by blanks")
            << QByteArray("[Desktop Entry] \t\nName=VELK\n") << QByteArray("Desktop Entry")
            << QByteArray("Name") << QStringLiteral("VELK");
        QTest::newRow("text after a header's bracket makes no header")
            << QByteArray("[Desktop Entry]\n[Other] x\nName=VELK\n") << QByteArray("Desktop Entry")
            << QByteArray("Name") << QStringLiteral("VELK");
    }
    void keyFileValue()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, group);
        QFETCH(QByteArray, key);
        QFETCH(QString, value);
        const native::KeyFile file = native::KeyFile::parse(text.toStdString());
        const std::string* found = file.value(group.toStdString(), key.toStdString());
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), value);
        QCOMPARE(found != nullptr, !value.isNull());
    }

    void mimeappsLinkStaysALink_data()
    {
        QTest::addColumn<QString>("link"); // relative to the config folder; "" for the real file
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("twoLinks");
        QTest::newRow("relative link") << "../dotfiles/mimeapps.list" << true << false;
        QTest::newRow("absolute link") << "/dotfiles/mimeapps.list" << true << false;
        QTest::newRow("link to a file not made yet") << "../dotfiles/mimeapps.list" << false << false;
        QTest::newRow("link to a link") << "../dotfiles/mimeapps.list" << true << true;
    }
    void mimeappsLinkStaysALink()
    {
        QFETCH(QString, link);
        QFETCH(bool, targetExists);
        QFETCH(bool, twoLinks);
        test::TestHome home;
        QVERIFY(QDir().mkpath(home.configHome()));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/dotfiles")));
        // An absolute link points into the test's home.
        const QString linkText = link.startsWith(QLatin1Char('/')) ? home.path() + link : link;
        const QString target = home.path() + QStringLiteral("/dotfiles/mimeapps.list");
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Added Associations]\ntext/plain=editor.desktop;\n");
        }
        const QString mimeapps = home.configHome() + QStringLiteral("/mimeapps.list");
        if (twoLinks) {
            QVERIFY(QFile::link(QStringLiteral("mimeapps.list"),
                                home.path() + QStringLiteral("/dotfiles/current")));
            QVERIFY(QFile::link(QStringLiteral("../dotfiles/current"), mimeapps));
        } else {
            QVERIFY(QFile::link(linkText, mimeapps));
        }
        const QString linkBefore = QFileInfo(mimeapps).symLinkTarget();

        native::registerUrlScheme("velklauncher", "Launcher", "/opt/velk/1.0.0/velk_launcher");

        QVERIFY(QFileInfo(mimeapps).isSymLink());
        QCOMPARE(QFileInfo(mimeapps).symLinkTarget(), linkBefore);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("x-scheme-handler/velklauncher=velklauncher.desktop\n"), text.constData());
        QCOMPARE(text.contains("text/plain=editor.desktop;\n"), targetExists);
        // Nothing but the target changed in its folder.
        QCOMPARE(QDir(home.path() + QStringLiteral("/dotfiles")).entryList(QDir::Files | QDir::Hidden).size(),
                 twoLinks ? 2 : 1);
    }

    // A file that is there but cannot be read is not an empty one: rewriting it from nothing would
    // lose every line the person had.
    void unreadableKeyFileIsAnError()
    {
        test::TestHome home;
        QVERIFY(QDir().mkpath(home.configHome() + QStringLiteral("/mimeapps.list")));
        QCOMPARE(native::readTextFile((home.configHome() + QStringLiteral("/absent")).toStdString()),
                 std::string());
        QVERIFY_THROWS_EXCEPTION(
            std::system_error,
            native::readTextFile((home.configHome() + QStringLiteral("/mimeapps.list")).toStdString()));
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
