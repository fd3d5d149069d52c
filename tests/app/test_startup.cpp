/*
 * Runs the launcher's start-up and its desktop ties inside one test process. Some slots go through
 * velk::main with a TestHost's services and then watch the window, the registered URL scheme or
 * the reports that reached a simulated service; the tray slots build a HostWindow and MyApp by
 * hand so that they can swap the shell hooks first. Registration is checked through the written
 * files and through xdg-mime and xdg-open, so those slots need xdg-utils. The slots share one test
 * home and the process-wide settings, hooks and environment, so each sets up what it depends on
 * before it checks.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include "app/app.h"
#include "app/app_preference/app_preference.h"
#include "app/main.h"
#include "app/module/sentry_client.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/title_bar.h"
#include "host/host_window.h"
#include "platform/error_sink.h"
#include "platform/native/desktop_entry.h"
#include "platform/native/url_scheme.h"
#include "platform/package_info.h"
#include "platform/settings_store.h"
#include "platform/shell.h"
#include "sim/services.h"
#include "support/fake_game.h"
#include "support/processes.h"
#include "support/test_home.h"
#include "support/test_host.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {
// A file that cannot be opened reads as an empty string, so a missing entry turns up as a failed
// contains() check in the caller.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Asks xdg-mime, a reader independent of the launcher's own code, which desktop file owns the
// scheme. A failure comes back as text instead of ending the slot here, so the caller's QCOMPARE
// prints the cause next to the expected name. The output is trimmed because its line end would
// spoil that comparison.
QString defaultHandler()
{
    QProcess xdgMime;
    xdgMime.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/velklauncher"});
    if (!xdgMime.waitForFinished(10000)) {
        return QStringLiteral("<xdg-mime did not run: %1>").arg(xdgMime.errorString());
    }
    return QString::fromUtf8(xdgMime.readAllStandardOutput()).trimmed();
}

// Records how the window stood at the moment it was shown: whether it had drawn its first frame,
// and the screen on top then.
class ShowProbe : public QObject {
public:
    // The window is borrowed and has to exist already; install the probe before anything can show
    // the window, or the first Show event is missed.
    explicit ShowProbe(HostWindow* window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }
    bool shown = false;
    bool drawnWhenShown = false;
    QString screenWhenShown;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter runs before the window handles the event, so the values are those from just
        // before the show takes effect. The flag keeps the first show on record when the window is
        // hidden and shown again.
        if (event->type() == QEvent::Show && !shown) {
            shown = true;
            drawnWhenShown = m_window->hasDrawnFirstFrame();
            // Without a MyApp as content, or with no screen on top yet, the name stays empty and
            // the comparison in the test fails instead of the probe crashing.
            if (const auto* app = qobject_cast<MyApp*>(m_window->content()); app && app->navigator()->top()) {
                screenWhenShown = app->navigator()->top()->widget()->objectName();
            }
        }
        // Returning true would swallow the event before the window got it.
        return false;
    }

private:
    HostWindow* m_window;
};
} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt derives per-application paths from these two names, so they are set once, before the
        // first slot runs.
        QCoreApplication::setOrganizationName(QStringLiteral("VELK"));
        QCoreApplication::setApplicationName(QStringLiteral("Launcher"));
    }

    // The version is what stands before the first plus, and the build is the part between the
    // first and the second: "1.0.7+12+extra" gives version 1.0.7 and build 12, and "extra" is
    // dropped. Without a build the title still ends in a plus.
    void windowTitle_data()
    {
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("title");
        QTest::newRow("with build") << "1.0.7+12"
                                    << "1.0.7"
                                    << "Launcher 1.0.7+12";
        QTest::newRow("without build") << "1.0.7"
                                       << "1.0.7"
                                       << "Launcher 1.0.7+";
        QTest::newRow("second plus") << "1.0.7+12+extra"
                                     << "1.0.7"
                                     << "Launcher 1.0.7+12";
    }
    void windowTitle()
    {
        QFETCH(QString, productVersion);
        const PackageInfo info = PackageInfo::fromProductVersion(QStringLiteral("Launcher"), productVersion);
        // QTEST compares with the named column of the current row, so the expected values need no
        // QFETCH.
        QTEST(info.version, "version");
        QTEST(info.windowTitle(), "title");
    }

    void windowShowsOnlyAfterTheFirstFrame()
    {
        // A version without a build part, hence the trailing plus in the final title expected
        // below.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.7"));
        test::TestHost host;
        HostWindow& window = host.window;
        ShowProbe probe(&window);

        test::waitFor(velk::main(host.services()));
        // The root runs, but nothing is on screen and the title is not yet the final one.
        QVERIFY(window.content());
        // These checks run without returning to the event loop, so they see the state main left
        // behind, ahead of the first frame.
        QVERIFY(!window.isVisible());
        QCOMPARE(window.title(), QStringLiteral("VELK"));

        // QTRY_VERIFY keeps the event loop turning while it polls, which gives the window the
        // chance to draw and then show itself. The probe's values are read afterwards because they
        // are filled in during this wait.
        QTRY_VERIFY(window.isVisible());
        QVERIFY(probe.drawnWhenShown);
        // The window comes up with the splash; the next screen is built once it stands.
        QCOMPARE(probe.screenWhenShown, QStringLiteral("SplashPage"));
        const auto* app = qobject_cast<MyApp*>(window.content());
        QTRY_COMPARE(app->navigator()->top()->widget()->objectName(), QStringLiteral("LoginPage"));
        QCOMPARE(window.title(), QStringLiteral("Launcher 1.0.7+"));
        QCOMPARE(window.size(), kWindowSize);
        QCOMPARE(window.minimumSize(), kWindowSize);
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    }

    // Registration is a side effect of velk::main; nothing here calls it directly. The expected
    // Exec line puts the test binary's path through the same quoting function, so the check also
    // holds when the build folder's name contains blanks.
    void urlSchemeIsRegistered()
    {
        test::TestHost host;
        test::waitFor(velk::main(host.services()));
        const QString entry =
            readText(m_home.dataHome() + QStringLiteral("/applications/velklauncher.desktop"));
        QVERIFY2(entry.contains(QStringLiteral("Exec=%1 %u")
                                    .arg(QString::fromStdString(native::quoteExecArgument(
                                        QCoreApplication::applicationFilePath().toStdString())))),
                 qPrintable(entry));
        QVERIFY(entry.contains(QStringLiteral("MimeType=x-scheme-handler/velklauncher;")));
        // The desktop file alone does not make the launcher the default; this shows that the
        // association was written too.
        QCOMPARE(defaultHandler(), QStringLiteral("velklauncher.desktop"));
    }

    // The settings are read before the error-report client exists; their report waits for it.
    void corruptSettingsReachTheErrorService()
    {
        sim::Services services;
        services.start();
        // Has to be in the environment before velk::main runs, so that the launcher it starts can
        // find the simulated services.
        qputenv("VELK_LOCAL_SERVICES", QByteArray::fromStdString(services.baseUrl()));
        // As in a fresh process: no client yet, and the settings not read.
        errors::setHandler({});
        AppPreference::resetInstance();
        // Opening a file for writing does not create its folders.
        QVERIFY(QDir().mkpath(QFileInfo(SettingsStore::defaultPath()).absolutePath()));
        QFile settings(SettingsStore::defaultPath());
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The JSON breaks off inside a value and lacks its closing brace, so no parser can accept
        // it. The file is closed before main runs so that the bytes are on disk when the settings
        // are read.
        settings.write("{\"velkapp.init\": tru");
        settings.close();

        test::TestHost host;
        test::waitFor(velk::main(host.services()));
        // Waits for the client to send what it holds; counting the envelopes earlier could miss
        // the report.
        test::waitFor(SentryClient::instance().flush());
        // Unset ahead of the final check, because a failed QVERIFY2 leaves the slot at once and
        // later slots would inherit the variable.
        qunsetenv("VELK_LOCAL_SERVICES");

        QStringList texts;
        for (const sim::Envelope& envelope : services.envelopes()) {
            texts.append(QString::fromStdString(envelope.body));
        }
        const QString aside = SettingsStore::defaultPath() + QStringLiteral(".corrupt");
        // Exactly one match: the report was neither lost while it waited for the client nor sent a
        // second time. On failure all received bodies are printed.
        QVERIFY2(texts.filter(QStringLiteral("set aside as ") + aside).size() == 1,
                 qPrintable(texts.join('\n')));
        QFile::remove(aside);
    }

    // Registers the scheme twice with different programs, as when the launcher has moved, and adds
    // foreign lines to both files in between. The second call has to replace the command and leave
    // those lines alone.
    void anotherFolderRewritesTheCommand()
    {
        const QString entryPath = m_home.dataHome() + QStringLiteral("/applications/velklauncher.desktop");
        native::registerUrlScheme("velklauncher", "Launcher", "/opt/velk/1.0.0/velk_launcher");
        // What the person set themselves stays.
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::Append));
        entry.write("Comment=mine\n");
        entry.close();
        QFile mimeapps(m_home.configHome() + QStringLiteral("/mimeapps.list"));
        QVERIFY(mimeapps.open(QIODevice::Append));
        mimeapps.write("[Added Associations]\ntext/plain=editor.desktop;\n");
        mimeapps.close();

        // The new path holds a blank and Korean letters, so the command must come out quoted with
        // the letters unchanged.
        native::registerUrlScheme("velklauncher", "Launcher",
                                  "/home/플레이어/VELK launcher/1.0.1/velk_launcher");
        const QString text = readText(entryPath);
        QVERIFY2(
            text.contains(QStringLiteral("Exec=\"/home/플레이어/VELK launcher/1.0.1/velk_launcher\" %u")),
            qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("1.0.0")));
        QVERIFY(text.contains(QStringLiteral("Comment=mine")));
        // One match means that the old line was replaced, not joined by a second. A TryExec= line
        // would be counted here as well.
        QCOMPARE(text.count(QStringLiteral("Exec=")), 1);
        QVERIFY(readText(mimeapps.fileName()).contains(QStringLiteral("text/plain=editor.desktop;")));
        QCOMPARE(defaultHandler(), QStringLiteral("velklauncher.desktop"));
    }

    // What a browser does with a login link where no known desktop runs: xdg-utils' own opener
    // finds the registered program and starts it with the link as its one argument.
    void openedLinkReachesTheRegisteredProgram()
    {
        // Stands in for the installed launcher and makes the arguments it was started with
        // available to the test.
        const test::FakeGame program(QStringLiteral("velk_launcher"),
                                     QStringLiteral("VELK/velk_launcher/1.0.1"));
        native::registerUrlScheme("velklauncher", "Launcher", program.path().toStdString());

        // The ampersands would cut the link short if some step handed it to a shell unquoted.
        const QString link = QStringLiteral("velklauncher://auth?token=t0k&accessKey=k3y&env=qa");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // xdg-open recognises a desktop by such variables and would hand the link to that
        // desktop's own tool; without them it takes its generic path.
        for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(desktop));
        }
        // The opener asks the desktop's handlers only when a display is named; nothing here draws.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":velk-none"));
        QProcess opener;
        opener.setProcessEnvironment(environment);
        opener.start(QStringLiteral("xdg-open"), {link});
        QVERIFY2(opener.waitForStarted(10000), "xdg-open is needed (scripts/test installs xdg-utils)");

        // A started opener says nothing about the handler, which comes up later in a process of
        // its own, so its arguments are polled for. Comparing the whole list afterwards also
        // catches an extra argument.
        QTRY_VERIFY_WITH_TIMEOUT(program.arguments().has_value(), 10000);
        QCOMPARE(*program.arguments(), QStringList{link});
        // The stand-in waits to be ended; the opener waits for it.
        opener.kill();
        opener.waitForFinished(5000);
        // Killing the opener does not end the program it started, so that one is ended by its
        // path.
        test::endProcessesRunning(program.path());
    }

    // The expected texts carry two layers of escaping below the C++ one. Quoting puts a backslash
    // before a quote, dollar, backtick or backslash, and the key file's string rule then doubles
    // each backslash: a quote ends up behind two backslashes, and a single backslash becomes four.
    // Letters outside ASCII do not call for quotes, while an ampersand or a blank does.
    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/opt/velk/velk_launcher"
                               << "/opt/velk/velk_launcher";
        QTest::newRow("plain, not ASCII") << "/home/플레이어/velk_launcher"
                                          << "/home/플레이어/velk_launcher";
        QTest::newRow("ampersand") << "/opt/a&b"
                                   << "\"/opt/a&b\"";
        QTest::newRow("blank") << "/opt/my games/v"
                               << "\"/opt/my games/v\"";
        QTest::newRow("quote") << "/a\"b"
                               << "\"/a\\\\\"b\"";
        QTest::newRow("dollar and backtick") << "/$HOME/`x`"
                                             << "\"/\\\\$HOME/\\\\`x\\\\`\"";
        QTest::newRow("backslash") << "/a\\b"
                                   << "\"/a\\\\\\\\b\"";
        // The percent sign is doubled so that %u in a folder name is not replaced by the link.
        QTest::newRow("field code") << "/100%u"
                                    << "\"/100%%u\"";
    }
    void execArgumentQuoting()
    {
        QFETCH(QString, argument);
        QTEST(QString::fromStdString(native::quoteExecArgument(argument.toStdString())), "quoted");
    }

    void execArgumentRejectsControlCharacters()
    {
        // A line break would end the Exec value and begin another key, so such a path has to be
        // refused, not quoted.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, native::quoteExecArgument("/a\nExec=/bin/evil"));
    }

    // Covers the three places a value can go: a new key joins the end of its group, ahead of the
    // blank line; a known key changes on its own line; an unknown group is appended after a blank
    // line. The comment and the other entries keep their text and order.
    void keyFileEditsInPlace()
    {
        native::KeyFile file =
            native::KeyFile::parse("# mine\n[Default Applications]\ntext/html=browser.desktop\n\n"
                                   "[Added Associations]\nimage/png=viewer.desktop;\n");
        file.setValue("Default Applications", "x-scheme-handler/velklauncher", "velklauncher.desktop");
        file.setValue("Added Associations", "image/png", "other.desktop;");
        file.setValue("New Group", "key", "value");
        QCOMPARE(
            QString::fromStdString(file.text()),
            QStringLiteral("# mine\n[Default Applications]\ntext/html=browser.desktop\n"
                           "x-scheme-handler/velklauncher=velklauncher.desktop\n\n"
                           "[Added Associations]\nimage/png=other.desktop;\n\n[New Group]\nkey=value\n"));
    }

    void closeAndTray_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("desktop with a notification area") << true;
        QTest::newRow("no notification area") << false;
    }
    void closeAndTray()
    {
        QFETCH(bool, trayAvailable);
        // Replaced before MyApp is built, so that the tray is set up under the wanted answer. The
        // guard below puts the default back even when a failed check returns early.
        shell::setSystemTrayCheck([trayAvailable] { return trayAvailable; });
        const auto restore = qScopeGuard([] { shell::setSystemTrayCheck({}); });
        HostWindow window;
        window.Open(QStringLiteral("VELK"), QPoint(10, 10), QSize(1280, 720));
        auto* root = new MyApp(&window);
        window.setContent(root);
        window.show();
        // Tells a closed window from a hidden one: both are invisible, but hiding must not emit
        // destroyedFrame.
        QSignalSpy closed(&window, &HostWindow::destroyedFrame);
        QVERIFY(root->tray().icon);
        QTRY_COMPARE(root->tray().icon->contextMenu(), root->tray().menu);
        QCOMPARE(root->tray().icon->isVisible(), trayAvailable);

        QTest::mouseClick(root->titleBar()->closeButton(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        if (!trayAvailable) {
            // Nothing could bring a hidden window back: closing ends the launcher.
            QCOMPARE(closed.count(), 1);
            return;
        }
        // The close button only hides the window; the tray brings it back.
        QCOMPARE(closed.count(), 0);
        // The signal is emitted by hand in place of a click on the icon, which lies outside the
        // launcher's own widgets.
        emit root->tray().icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());

        const QList<QAction*> entries = root->tray().menu->actions();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.last()->text(), QStringLiteral("Exit"));
        QCOMPARE(root->tray().icon->toolTip(), QStringLiteral("VELK World Launcher"));
        // Exit ends the launcher also while the window waits hidden in the tray.
        QTest::mouseClick(root->titleBar()->closeButton(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        entries.last()->trigger();
        // The spy has counted since the start of the slot, so one here also confirms that the
        // second click on the close button did no more than hide.
        QCOMPARE(closed.count(), 1);
    }

    // The tray's first entry shows the player the folder of the launcher's logs, in the language
    // of the screens, which is loaded only after the menu was made.
    void trayOpensTheLogsFolder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        QTest::newRow("en") << "en"
                            << "Open Log Folder";
        QTest::newRow("ko") << "ko"
                            << "로그 폴더 열기";
    }
    void trayOpensTheLogsFolder()
    {
        QFETCH(QString, language);
        QFETCH(QString, label);
        QList<QUrl> opened;
        // The hook keeps a reference to the local list. The guard is declared after the list and
        // is therefore destroyed before it, so the hook is gone by the time the list is.
        shell::setUrlOpener([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        const auto restore = qScopeGuard([] { shell::setUrlOpener({}); });
        HostWindow window;
        window.Open(QStringLiteral("VELK"), QPoint(10, 10), QSize(1280, 720));
        auto* root = new MyApp(&window, Locale{language, QString()});
        window.setContent(root);
        QTRY_COMPARE(root->tray().icon->contextMenu(), root->tray().menu);
        // value(0) yields null for an empty menu, which the next check reports, where indexing
        // would be out of range.
        QAction* logs = root->tray().menu->actions().value(0);
        QVERIFY(logs);
        QTRY_COMPARE(logs->text(), label);

        logs->trigger();
        const QString folder = m_home.stateHome() + QStringLiteral("/VELK/") +
                               QString::fromUtf8(build::kProductName) + QStringLiteral("/logs");
        // Comparing the whole list shows that one click opens the folder once. The folder must
        // also exist by then, or there would be nothing to show.
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(QFileInfo(folder).isDir());
    }

private:
    // Made with the test object and kept for all slots, so files written by one slot are still
    // there for the next; the registration slots therefore register anew before they look.
    test::TestHome m_home;
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
