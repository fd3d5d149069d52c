// The real velk_launcher executable on a real X server against the local game services: the road
// of one login link from the start argument to the running game, and a second start's hand-over.
// The cases run in order and build on each other, as a player's session does.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "sim/services.h"
#include "support/atspi.h"
#include "support/files.h"
#include "support/game_arguments.h"
#include "support/launcher_runs.h"
#include "support/player_environment.h"
#include "support/processes.h"
#include "support/road_services.h"
#include "support/settings_file.h"
#include "support/x_display.h"
#include "velk_build_settings.h"

using namespace velk;

using test::tokenOf;

namespace {
constexpr int kTimeout = 20000;

// One entry of a menu that an application exports over D-Bus.
struct MenuEntry {
    int id = 0;
    QString label;
};

// Reads a dbusmenu layout node, (ia{sv}av), and its children.
void readMenuLayout(const QDBusArgument& node, QList<MenuEntry>& entries)
{
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        readMenuLayout(qvariant_cast<QDBusArgument>(child.variant()), entries);
    }
    node.endArray();
    node.endStructure();
    entries.append({id, properties.value(QStringLiteral("label")).toString()});
}
} // namespace

// The notification area of a desktop, as the desktops of today offer it on the session bus:
// applications register their tray items with this watcher and export the item's menu.
class TrayHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit TrayHost(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    bool serve()
    {
        return m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

    // The entries of the menu that the registered item `index` exports.
    std::optional<QList<MenuEntry>> menuOf(qsizetype index) const
    {
        if (index >= m_items.size()) {
            return std::nullopt;
        }
        const QString& item = m_items.at(index);
        QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const QDBusMessage path = m_bus.call(get);
        if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty()) {
            return std::nullopt;
        }
        m_menuPath =
            qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(path.arguments().first()).variant())
                .path();
        QDBusMessage layout = QDBusMessage::createMethodCall(
            item, m_menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        layout << 0 << -1 << QStringList{QStringLiteral("label")};
        const QDBusMessage reply = m_bus.call(layout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            return std::nullopt;
        }
        QList<MenuEntry> entries;
        readMenuLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries);
        return entries;
    }

    // What the desktop sends when the player clicks an entry of that menu.
    bool click(qsizetype index, int entry) const
    {
        QDBusMessage event = QDBusMessage::createMethodCall(
            m_items.at(index), m_menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        event << entry << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return m_bus.call(event).type() == QDBusMessage::ReplyMessage;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service) { m_items.append(service); }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QDBusConnection m_bus;
    QStringList m_items;
    mutable QString m_menuPath;
};

class TestLauncherRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // A run of its own on the screen of a 1080p laptop at 150 % says so.
        QVERIFY2(m_display.start(test::roadScreen(QSize(1400, 900))),
                 "Xvfb and xdotool are needed (scripts/test installs them)");

        // A session bus of our own with a notification area on it, where the launcher puts its
        // tray icon as it would on a desktop.
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        QVERIFY2(!busDaemon.isEmpty(), "dbus-daemon is needed (scripts/test installs it)");
        m_bus.start(busDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                                QStringLiteral("--address=unix:dir=") + m_home.path()});
        QVERIFY(m_bus.waitForStarted(10000));
        QByteArray address;
        QTRY_VERIFY_WITH_TIMEOUT((address += m_bus.readAllStandardOutput()).contains('\n'), kTimeout);
        m_busAddress = QString::fromLatin1(address.trimmed());
        m_trayHost =
            std::make_unique<TrayHost>(QDBusConnection::connectToBus(m_busAddress, QStringLiteral("tray")));
        QVERIFY(m_trayHost->serve());

        // The services: the launcher just built is the one announced, so a login goes on to the
        // main screen; the client 1.0.0 has the fake game as its executable.
        m_services.start();
        test::announceThisLauncher(m_services);
        m_clients =
            test::serveDemoClients(m_services, m_home.path() + QStringLiteral("/served"), VELK_FAKE_GAME);

        // The player chose an install folder at an earlier start, so no folder question opens.
        m_base = m_home.path() + QStringLiteral("/Games/velk_world");
        const QString settings = m_home.path() + QStringLiteral("/.config/") +
                                 QString::fromUtf8(build::kCompanyName) + QLatin1Char('/') +
                                 QString::fromUtf8(build::kProductName) + QStringLiteral("/settings.json");
        QVERIFY(test::setDownloadPath(settings, m_base));

        m_environment = test::playerEnvironment(m_home.path());
        QVERIFY(!m_environment.isEmpty());
        m_environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        m_environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velk.*.info=true"));
        m_environment.insert(QStringLiteral("VELK_LOCAL_SERVICES"),
                             QString::fromStdString(m_services.baseUrl()));
        m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_title = QString::fromUtf8(build::kProductName) + QLatin1Char(' ') +
                  QString::fromUtf8(build::kProductVersion);

        // The accessibility bus, through which the test finds the launcher's controls by name as
        // a screen reader would; the launcher speaks on it even without a desktop that asks.
        m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_a11yBus.setProcessEnvironment(m_environment);
        m_a11yBus.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {QStringLiteral("--launch-immediately")});
        QVERIFY2(m_a11yBus.waitForStarted(10000),
                 "at-spi-bus-launcher is needed (scripts/test installs at-spi2-core)");
        QTRY_VERIFY_WITH_TIMEOUT(m_reader.connect(m_busAddress), kTimeout);
    }

    void cleanupTestCase()
    {
        m_launchers.end();
        for (const QString& detached : {gamePath(), m_nextLauncher}) {
            test::endProcessesRunning(detached);
        }
        // The accessibility bus launcher's own bus daemon goes with it, ended by its PID first.
        if (m_a11yBus.state() != QProcess::NotRunning) {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_a11yBus.processId()));
            if (children.open(QIODevice::ReadOnly)) {
                for (const QByteArray& child : children.readAll().split(' ')) {
                    if (!child.trimmed().isEmpty()) {
                        ::kill(static_cast<pid_t>(child.trimmed().toLongLong()), SIGTERM);
                    }
                }
            }
            m_a11yBus.terminate();
            if (!m_a11yBus.waitForFinished(5000)) {
                m_a11yBus.kill();
                m_a11yBus.waitForFinished(5000);
            }
        }
        m_trayHost.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tray"));
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            if (!m_bus.waitForFinished(5000)) {
                m_bus.kill();
                m_bus.waitForFinished(5000);
            }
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
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().has_value(), kTimeout);
        QCOMPARE(m_first->state(), QProcess::Running);
        QVERIFY2(!m_launchers.output(m_first).contains(tokenOf(m_link).toUtf8()),
                 "the link's token reached the log");
    }

    void clientInstallsAndRunStartsTheGame()
    {
        QVERIFY(m_first && m_first->state() == QProcess::Running);
        // The first install tells the player its size before it starts; the notice opens right
        // after the patch list arrived, with the keyboard focus on its button.
        QTRY_VERIFY_WITH_TIMEOUT(requested("/lists/client-1.0.0.txt"), kTimeout);
        QTest::qWait(1000);
        QVERIFY(!QFile::exists(gamePath()));
        const std::optional<QString> window = visibleWindow();
        QVERIFY(window);
        // The whole window on the screen, whatever its scale.
        const std::optional<QRect> frame = geometryOf(*window);
        QVERIFY(frame);
        QVERIFY2(m_display.offScreen(*frame).isEmpty(), qPrintable(m_display.offScreen(*frame)));
        QVERIFY(m_display.pressKeyIn(*window));
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).contains("client run ended: success"), kTimeout);
        QVERIFY(QFileInfo(gamePath()).isExecutable());
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/client_1.0.0.txt")));
        QVERIFY(!QFile::exists(argumentsFile()));

        // The run button, found by its name as a screen reader finds it, and clicked where it is.
        std::optional<test::AtSpi::Node> run;
        QTRY_VERIFY_WITH_TIMEOUT(
            (run = m_reader.find(m_first->processId(), test::AtSpi::kPushButton, QStringLiteral("Run"))),
            kTimeout);
        const std::optional<QRect> button = m_reader.extents(*run);
        QVERIFY(button && !button->isEmpty());
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
            // The toolkit's bridge tells a scaled window's places in its logical pixels, not the
            // screen's: pressed through its action, as a screen reader's user presses it.
            QVERIFY(m_reader.press(*run));
        } else {
            QVERIFY(m_display.clickAt(button->center()));
        }

        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(argumentsFile()), "the game did not start", kTimeout);
        QCOMPARE(test::gameArguments(argumentsFile()).value_or(QStringList()),
                 QStringList{QStringLiteral("zodazudaz://") + tokenOf(m_link) + QLatin1Char('/')});

        // The launcher hides and waits in the tray.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().has_value(), kTimeout);
        QCOMPARE(m_trayHost->items().size(), 1);
        QVERIFY2(launcherWindow(false).has_value(), "the window must stay, only hidden");
        QTest::qWait(500);
        QCOMPARE(m_first->state(), QProcess::Running);
        QVERIFY(!m_launchers.output(m_first).contains(tokenOf(m_link).toUtf8()));
    }

    void secondStartHandsOverItsLinkAndExits()
    {
        QVERIFY(m_first && m_first->state() == QProcess::Running);
        m_services.clearRequests();
        const QString link = QString::fromStdString(m_services.issueLoginLink("qa", "player01"));
        QProcess* second = startLauncher({link});
        QVERIFY(second->waitForFinished(kTimeout));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(m_first).contains("hand-over received: 1 argument(s)"),
                                 kTimeout);
        // The running launcher comes back to the front and logs in with the new link.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().has_value(), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(requested("/env/qa/auth/api/v2/user/mypage/info/2.do"), kTimeout);
        QCOMPARE(m_first->state(), QProcess::Running);
        QVERIFY(!m_launchers.output(m_first).contains(tokenOf(link).toUtf8()));
    }

    // The launcher waits in the notification area; Exit in the tray icon's menu ends it.
    void trayExitEndsTheLauncher()
    {
        QVERIFY(m_first && m_first->state() == QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(m_trayHost->items().size(), 1, kTimeout);
        const std::optional<QList<MenuEntry>> menu = m_trayHost->menuOf(0);
        QVERIFY2(menu, "the tray icon exports no menu");
        const auto exit = std::find_if(menu->begin(), menu->end(), [](const MenuEntry& entry) {
            return entry.label == QStringLiteral("Exit");
        });
        QVERIFY2(exit != menu->end(), "the tray menu has no Exit");
        QVERIFY(m_trayHost->click(0, exit->id));

        QVERIFY(m_first->waitForFinished(kTimeout));
        QCOMPARE(m_first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_first->exitCode(), 0);
        // The game started from the launcher runs on.
        QVERIFY(!test::processesRunning(gamePath()).isEmpty());
    }

    // Exit while a client update is coming in: the launcher ends as always, and the partial files
    // of the transfers it broke off go with it instead of lying beside the files they were for.
    void trayExitDuringAnUpdateLeavesNoPartialFile()
    {
        const std::string tree = m_services.addClientVersion("1.0.1", m_clients / "1.0.1");
        // The road goes on with the version it had, whatever becomes of this case.
        const auto restore = qScopeGuard([this] {
            m_services.faults().setSlowBodies({});
            m_services.announceClientVersion("1.0.0");
        });
        const qsizetype trayItem = m_trayHost->items().size();
        QProcess* launcher =
            startLauncher({QString::fromStdString(m_services.issueLoginLink("qa", "player01"))});

        // The update notice opens once the list of the new version is in; the files trickle after.
        QTRY_VERIFY_WITH_TIMEOUT(requested("/lists/" + tree + ".txt"), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().has_value(), kTimeout);
        QTest::qWait(1000);
        QVERIFY(partialFiles().isEmpty());
        m_services.faults().setSlowBodies(sim::SlowBodies{2048, {}});
        QVERIFY(m_display.pressKeyIn(*visibleWindow()));
        QTRY_VERIFY_WITH_TIMEOUT(!partialFiles().isEmpty(), kTimeout);

        QTRY_COMPARE_WITH_TIMEOUT(m_trayHost->items().size(), trayItem + 1, kTimeout);
        const std::optional<QList<MenuEntry>> menu = m_trayHost->menuOf(trayItem);
        QVERIFY2(menu, "the tray icon exports no menu");
        const auto exit = std::find_if(menu->begin(), menu->end(), [](const MenuEntry& entry) {
            return entry.label == QStringLiteral("Exit");
        });
        QVERIFY2(exit != menu->end(), "the tray menu has no Exit");
        QVERIFY(m_trayHost->click(trayItem, exit->id));

        QVERIFY(launcher->waitForFinished(kTimeout));
        QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher->exitCode(), 0);
        const QStringList left = partialFiles();
        QVERIFY2(left.isEmpty(),
                 qPrintable(QStringLiteral("left behind: ") + left.join(QStringLiteral(", "))));
    }

    // The launcher killed outright in the middle of an update (a crash, a power cut): the next
    // start finishes the update. The game then holds the new version's bytes, no partial file or
    // temporary folder is left, and a file that had arrived whole is not fetched again.
    void killedDuringAnUpdateTheNextStartEndsIt()
    {
        const QString served = QString::fromStdString((m_clients / "1.0.1").string());
        const QString temp = installRoot() + QStringLiteral("/temp");
        // What an earlier case left to resume goes: this one starts the update afresh.
        QVERIFY(QDir(temp).removeRecursively());
        const std::string tree = m_services.addClientVersion("1.0.1", m_clients / "1.0.1");
        const auto restore = qScopeGuard([this] {
            m_services.faults().setSlowBodies({});
            m_services.announceClientVersion("1.0.0");
        });
        m_services.faults().setSlowBodies(sim::SlowBodies{96 * 1024, {}});
        QProcess* killed =
            startLauncher({QString::fromStdString(m_services.issueLoginLink("qa", "player01"))});
        QVERIFY(confirmDialog(killed, 1)); // the update notice
        // Killed once a file has arrived whole and another is still coming.
        QStringList whole;
        QTRY_VERIFY_WITH_TIMEOUT(!(whole = wholeFiles(temp, served)).isEmpty() && !partialFiles().isEmpty(),
                                 kTimeout);
        killed->kill();
        QVERIFY(killed->waitForFinished(kTimeout));
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        whole = wholeFiles(temp, served);
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/client_1.0.0.txt")));

        m_services.faults().setSlowBodies({});
        m_services.clearRequests();
        QProcess* next = startLauncher({QString::fromStdString(m_services.issueLoginLink("qa", "player01"))});
        QVERIFY(confirmDialog(next, 1)); // the files an earlier run fetched are used
        QVERIFY(confirmDialog(next, 2)); // the update notice
        QTRY_VERIFY_WITH_TIMEOUT(m_launchers.output(next).contains("client run ended: success"), kTimeout);

        QDirIterator files(served, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString relative = QDir(served).relativeFilePath(files.next());
            QVERIFY2(
                sameBytes(served + QLatin1Char('/') + relative, installRoot() + QLatin1Char('/') + relative),
                qPrintable(relative));
        }
        QVERIFY(!QFile::exists(installRoot() + QStringLiteral("/Data/Maps/field02.map")));
        QVERIFY(QFile::exists(installRoot() + QStringLiteral("/client_1.0.1.txt")));
        QVERIFY(!QFile::exists(installRoot() + QStringLiteral("/client_1.0.0.txt")));
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(partialFiles(), QStringList());
        for (const QString& relative : std::as_const(whole)) {
            QVERIFY2(!requested("/files/" + tree + "/" + relative.toStdString()),
                     qPrintable(relative + QStringLiteral(" was fetched again")));
        }
    }

    // The launcher of this build in its version folder finds the next version announced: after
    // the player's consent it fetches it into a folder beside its own, starts it and ends; the
    // new one comes up under its own title and clears the old folder away.
    void selfUpdateStartsTheNextVersion()
    {
        // The launcher of the road so far has the same title as the one that updates itself.
        m_launchers.end();
        const QString root = m_home.path() + QStringLiteral("/VELK/velk_launcher");
        const QString own =
            root + QLatin1Char('/') + QString::fromUtf8(build::kProductVersion).section('+', 0, 0);
        QVERIFY(copyLauncher(QStringLiteral(VELK_LAUNCHER), own));
        const QString served = m_home.path() + QStringLiteral("/served-launcher");
        QVERIFY(copyLauncher(QStringLiteral(VELK_LAUNCHER_NEXT), served));
        const int buildNumber = QString::fromUtf8(build::kProductVersion).section('+', 1).toInt();
        const std::string tree =
            m_services.addLauncherVersion(VELK_NEXT_VERSION, buildNumber, served.toStdString());
        const QString next = root + QStringLiteral("/" VELK_NEXT_VERSION);
        m_nextLauncher = next + QStringLiteral("/velk_launcher");

        m_services.clearRequests();
        const QString link = QString::fromStdString(m_services.issueLoginLink("qa", "player01"));
        QProcess* old = startLauncher({link}, own + QStringLiteral("/velk_launcher"));
        // The update notice opens once the patch info names the newer version.
        QTRY_VERIFY_WITH_TIMEOUT(requested("/env/qa/vuvoziroz_ad/api/launcher/info/patch.do"), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().has_value(), kTimeout);
        QTest::qWait(1000);
        QVERIFY(!requested("/lists/" + tree + ".txt"));
        QVERIFY(m_display.pressKeyIn(*visibleWindow()));

        QVERIFY(old->waitForFinished(kTimeout));
        QCOMPARE(old->exitStatus(), QProcess::NormalExit);
        QCOMPARE(old->exitCode(), 0);
        QVERIFY(requested("/lists/" + tree + ".txt"));
        QVERIFY(QFileInfo(next + QStringLiteral("/velk_launcher")).isExecutable());

        const QString nextTitle = QString::fromUtf8(build::kProductName) +
                                  QStringLiteral(" " VELK_NEXT_VERSION "+") + QString::number(buildNumber);
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled(nextTitle).has_value(), kTimeout);
        QVERIFY(!test::processesRunning(next + QStringLiteral("/velk_launcher")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(own), kTimeout);
        QFile entry(m_home.path() + QStringLiteral("/.local/share/applications/velklauncher.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY2(entry.readAll().contains(QFile::encodeName(next + QStringLiteral("/velk_launcher"))),
                 "the login links must reach the new version");
    }

private:
    // A launcher with its data folder, as a version folder holds it.
    static bool copyLauncher(const QString& executable, const QString& folder)
    {
        return QDir().mkpath(folder + QStringLiteral("/data")) &&
               QFile::copy(executable, folder + QStringLiteral("/velk_launcher")) &&
               test::copyFolder(QStringLiteral(VELK_LAUNCHER_DATA), folder + QStringLiteral("/data"));
    }

    QProcess* startLauncher(const QStringList& arguments,
                            const QString& program = QStringLiteral(VELK_LAUNCHER))
    {
        return m_launchers.start(program, arguments, m_environment);
    }

    bool requested(const std::string& path) const { return !m_services.requestsTo(path).empty(); }

    // The launcher's top-level window while it is mapped.
    std::optional<QString> visibleWindow() const { return launcherWindow(true); }

    std::optional<QString> launcherWindow(bool onlyVisible) const
    {
        return windowTitled(m_title, onlyVisible);
    }

    std::optional<QString> windowTitled(const QString& title, bool onlyVisible = true) const
    {
        return m_display.windowTitled(title, onlyVisible);
    }

    std::optional<QRect> geometryOf(const QString& window) const { return m_display.geometryOf(window); }

    // The partial files of downloads below the install root, its temporary folder included.
    QStringList partialFiles() const
    {
        QStringList found;
        QDirIterator files(installRoot(), {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            found.append(QDir(installRoot()).relativeFilePath(files.next()));
        }
        return found;
    }

    // Waits for the launcher's nth dialog (as its log tells) and confirms it with the keyboard.
    bool confirmDialog(QProcess* launcher, int nth)
    {
        if (!QTest::qWaitFor([&] { return m_launchers.output(launcher).count("dialog shown:") >= nth; },
                             kTimeout)) {
            return false;
        }
        QTest::qWait(500);
        const std::optional<QString> window = visibleWindow();
        return window && m_display.pressKeyIn(*window);
    }

    // The files below `folder` that hold the bytes of their namesakes in `source`.
    static QStringList wholeFiles(const QString& folder, const QString& source)
    {
        QStringList found;
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString relative = QDir(folder).relativeFilePath(files.next());
            if (sameBytes(folder + QLatin1Char('/') + relative, source + QLatin1Char('/') + relative)) {
                found.append(relative);
            }
        }
        return found;
    }

    static bool sameBytes(const QString& one, const QString& other)
    {
        QFile a(one);
        QFile b(other);
        return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
    }

    QString installRoot() const { return m_base + QStringLiteral("_qa"); }
    QString gamePath() const { return installRoot() + QStringLiteral("/ZodaZudaz"); }
    QString argumentsFile() const { return installRoot() + QStringLiteral("/fake-game-args.json"); }

    QTemporaryDir m_home;
    sim::Services m_services;
    QProcess m_bus;
    QProcess m_a11yBus;
    test::AtSpi m_reader;
    QString m_busAddress;
    std::unique_ptr<TrayHost> m_trayHost;
    test::XDisplay m_display;
    QString m_title;
    QString m_base;
    std::filesystem::path m_clients; // the demo's clients, of which the services serve 1.0.0 at first
    QString m_link;
    QString m_nextLauncher; // started by the launcher that updated itself
    QProcessEnvironment m_environment;
    test::LauncherRuns m_launchers;
    QProcess* m_first = nullptr;
};

QTEST_GUILESS_MAIN(TestLauncherRoad)
#include "test_launcher_road.moc"
