#include <cerrno>
#include <ctime>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/app_preference/app_preference.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/common_method.h"
#include "app/module/download_settings.h"
#include "app/module/patch.h"
#include "app/page/self_update_dialogs.h"
#include "support/scripted_self_update.h"
#include "app/module/sentry_client.h"
#include "app/module/signed_lists.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/patch/file_ops.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/cancel_token.h"
#include "channel/method_channel.h"
#include "platform/file_system.h"
#include "platform/native/desktop_entry.h"
#include "platform/native/processes.h"
#include "platform/shell.h"
#include "sim/list_signing.h"
#include "sim/patch_list.h"
#include "sim/services.h"
#include "sim/test_keys.h"
#include "support/app_fixture.h"
#include "support/fake_version_channel.h"
#include "support/files.h"
#include "support/held_file.h"
#include "support/immutable.h"
#include "support/launcher_file.h"
#include "support/signed_lists.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using test::filesBelow;
using test::mtimeOf;
using test::readAll;
using test::writeFile;
using Answer = test::DialogAnswerer::Answer;

namespace {

channel::Value map(std::initializer_list<std::pair<const char*, std::string>> entries)
{
    channel::Value::Map m;
    for (const auto& [key, value] : entries) {
        m.emplace_back(channel::Value(std::string(key)), channel::Value(value));
    }
    return channel::Value(std::move(m));
}

// The process's log lines while it lives; the engine's threads log too.
class LogLines {
public:
    LogLines()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
            const std::lock_guard lock(s_mutex);
            s_lines->append(line);
        });
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(s_mutex);
        s_lines = nullptr;
    }
    QStringList lines() const
    {
        const std::lock_guard lock(s_mutex);
        return m_lines;
    }

private:
    static inline std::mutex s_mutex;
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "3");
        shell::setProcessExit([this](int code) {
            m_exitCodes.append(code);
            m_exitAt.append(m_clock.elapsed());
        });
        m_host.answerWith([this](const channel::MethodCall& call, channel::MethodReply& reply) {
            if (call.method == "getModulePath") {
                reply.success(map({{"path", (m_launcherRoot + m_runFrom).toStdString()}}));
            } else if (call.method == "startNewVersion") {
                m_lastEventAt = m_clock.elapsed();
                if (m_refuseStart) {
                    reply.error("START_FAILED", std::string("the new launcher cannot start"));
                    return;
                }
                m_started.append(QString::fromStdString(*call.argument.find("exeFile")->asString()));
                reply.success();
            } else {
                reply.success();
            }
        });
        // The next launcher, as the services offer it in the failure tests.
        writeFile(m_next.path() + QStringLiteral("/velk_launcher"), m_nextLauncher, 1760000000);
        writeFile(m_next.path() + QStringLiteral("/data/images/logo.png"), "logo", 1760086400);
    }

    void init()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
        AuthModule::reset();
        DownloadSettingsModule::use(DownloadSettings{});
        m_app = std::make_unique<test::AppFixture>();
        m_root = std::make_unique<QTemporaryDir>();
        m_launcherRoot = m_root->path() + QStringLiteral("/VELK launcher");
        m_runFrom = QStringLiteral("/1.0.0/velk_launcher");
        writeFile(m_launcherRoot + QStringLiteral("/1.0.0/velk_launcher"), "running launcher");
        test::waitFor(PatchModule::setCurrentDirectory());
        QCOMPARE(PatchModule::launcherRoot(), m_launcherRoot);
        test::resetServices(m_services);
        test::forgetSignedLists();
        m_exitCodes.clear();
        m_started.clear();
        m_host.forgetCalls();
        m_updateStarted.clear();
        m_exitAt.clear();
        m_refuseStart = false;
        m_lastEventAt = 0;
        m_clock.start();
        // Every dialog is something the player sees: the launcher's end is timed from the last one.
        connect(m_app->navigator(), &Navigator::routePushed, this,
                [this] { m_lastEventAt = m_clock.elapsed(); });
    }

    void cleanup()
    {
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
        files::setHeldFault({});
        file_ops::setHeldPatience(std::chrono::seconds(10));
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<int>("expected"); // 1 newer, 0 not, -1 a failure
        QTest::newRow("same with build") << "1.2.0"
                                         << "1.2.0+45" << 0;
        QTest::newRow("numbers, not text") << "1.2.0"
                                           << "1.10.0" << 1;
        QTest::newRow("older") << "1.3.0"
                               << "1.2.9" << 0;
        QTest::newRow("patch") << "1.2.0"
                               << "1.2.1" << 1;
        QTest::newRow("major") << "1.9.9"
                               << "2.0.0" << 1;
        QTest::newRow("fourth piece ignored") << "1.2.0"
                                              << "1.2.0.9" << 0;
        QTest::newRow("two pieces") << "1.2.0"
                                    << "1.2" << -1;
        QTest::newRow("not a number") << "1.2.0"
                                      << "1.x.0" << -1;
        QTest::newRow("empty") << "1.2.0"
                               << "" << -1;
    }
    void versionComparison()
    {
        QFETCH(QString, own);
        QFETCH(QString, announced);
        QFETCH(int, expected);
        if (expected < 0) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, PatchModule::isNewerVersion(own, announced));
        } else {
            QCOMPARE(PatchModule::isNewerVersion(own, announced), expected == 1);
        }
    }

    void fullSelfUpdate()
    {
        QTemporaryDir newVersion;
        writeFile(newVersion.path() + QStringLiteral("/velk_launcher"), m_nextLauncher, 1760000000);
        writeFile(newVersion.path() + QStringLiteral("/data/images/logo.png"), "logo", 1760086400);
        m_services.addTree("launcher-1.0.1", newVersion.path().toStdString());
        m_services.setPatchInfo(
            "live",
            sim::PatchInfo{sim::PatchEntry{m_services.patchListUrl("launcher-1.0.1"), "1.0.1+2"}, {}});
        m_app->answerer->answerNext(Answer::confirm);

        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs, updateStarted(), {}, {}));

        QCOMPARE(m_app->answerer->messages(),
                 QStringList{QStringLiteral("A new version is available.\nLauncher update will proceed.")});
        QCOMPARE(m_updateStarted, QList<bool>{true});
        const QString folder = m_launcherRoot + QStringLiteral("/1.0.1");
        for (const QString& file :
             {QStringLiteral("/velk_launcher"), QStringLiteral("/data/images/logo.png")}) {
            QCOMPARE(mtimeOf(folder + file), mtimeOf(newVersion.path() + file));
        }
        QCOMPARE(m_started, QStringList{folder + QStringLiteral("/velk_launcher")});
        // The list carries no modes: the new launcher must still be startable.
        QVERIFY(QFileInfo(folder + QStringLiteral("/velk_launcher")).permissions() & QFileDevice::ExeOwner);
        QVERIFY(!(QFileInfo(folder + QStringLiteral("/data/images/logo.png")).permissions() &
                  QFileDevice::ExeOwner));
        const QString entry =
            readText(m_home.dataHome() + QStringLiteral("/applications/velklauncher.desktop"));
        const std::string command =
            native::quoteExecArgument((folder + QStringLiteral("/velk_launcher")).toStdString());
        QVERIFY2(entry.contains(QStringLiteral("Exec=%1 %u").arg(QString::fromStdString(command))),
                 qPrintable(entry));
        QCOMPARE(m_exitCodes, QList<int>{0});
        QVERIFY(QFileInfo::exists(PatchModule::launcherPatchListPath()));
        // This build trusts the local services' key: the update went ahead signed.
        QCOMPARE(m_services.requestsTo("/lists/launcher-1.0.1.txt.sig").size(), 1u);
    }

    void listWithoutADateLetsTheLoginGoOn()
    {
        QTemporaryDir newVersion;
        writeFile(newVersion.path() + QStringLiteral("/velk_launcher"), "launcher 1.0.2", 1760000000);
        const std::string tree =
            m_services.addLauncherVersion("1.0.2", 3, newVersion.path().toStdString(), "live");
        m_services.faults().setWithoutLastModified("/lists/" + tree + ".txt", true);
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs, updateStarted(), {}, {}));
        // Asked, fetched the list, then nothing: no update, no exit, the login goes on.
        QCOMPARE(m_app->answerer->messages().size(), 1);
        QVERIFY(m_updateStarted.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
        QVERIFY(m_started.isEmpty());
        QVERIFY(!QFileInfo::exists(m_launcherRoot + QStringLiteral("/1.0.2")));
    }

    void installLocation_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("baseRoot");
        QTest::addColumn<QString>("installRoot");
        QTest::newRow("bare root") << "/"
                                   << "live"
                                   << "/velk_world"
                                   << "/velk_world";
        QTest::newRow("drive root") << "E:/"
                                    << "live"
                                    << "E:/velk_world"
                                    << "E:/velk_world";
        QTest::newRow("folder") << "/games"
                                << "live"
                                << "/games"
                                << "/games";
        QTest::newRow("qa") << "/games/velk_world"
                            << "qa"
                            << "/games/velk_world"
                            << "/games/velk_world_qa";
    }
    void installLocation()
    {
        QFETCH(QString, stored);
        QFETCH(QString, environment);
        ClientPatchModule::reset();
        test::waitFor(AppInstance::setDownloadPath(stored));
        AuthModule::setCurrentEnv(environment);
        QTEST(ClientPatchModule::getBaseRoot(), "baseRoot");
        QTEST(ClientPatchModule::mainSaveDirectoryEnv(), "installRoot");
        QFETCH(QString, baseRoot);
        // A fixed bare root is stored at once.
        QTRY_COMPARE(AppInstance::downloadPath(), std::optional(baseRoot));
    }

    void versionFiles()
    {
        QTemporaryDir base;
        ClientPatchModule::reset();
        test::waitFor(ClientPatchModule::setBaseRoot(base.path() + QStringLiteral("/velk_world")));
        QCOMPARE(test::waitFor(ClientPatchModule::getVersionFiles()), std::nullopt);
        QVERIFY(QDir().mkpath(base.path() + QStringLiteral("/velk_world/client_old")));
        QCOMPARE(test::waitFor(ClientPatchModule::getVersionFiles()),
                 std::optional(QStringList{base.path() + QStringLiteral("/velk_world/client_old")}));
        writeFile(base.path() + QStringLiteral("/velk_world/client_1.4.2.txt"), "list");
        writeFile(base.path() + QStringLiteral("/velk_world/game.pak"), "data");
        QStringList files = *test::waitFor(ClientPatchModule::getVersionFiles());
        files.sort();
        QCOMPARE(files.size(), 2);
        QCOMPARE(ClientPatchModule::getVersionNameFormFile(files.first()), QStringLiteral("1.4.2"));
        QCOMPARE(test::waitFor(CommonMethodModule::getCurrentVersion(false)).left(17),
                 QStringLiteral("VELK WORLD: VER.1"));
        AuthModule::setCurrentEnv(QStringLiteral("qa"));
        QCOMPARE(test::waitFor(CommonMethodModule::getCurrentVersion(true)),
                 QStringLiteral("VELK WORLD: (qa)VER.\nLauncher: VER.1.0.0"));
        writeFile(ClientPatchModule::tempFolder() + QStringLiteral("/a/b.pak"), "partial");
        test::waitFor(ClientPatchModule::deleteTempFolder());
        QVERIFY(!QFileInfo::exists(ClientPatchModule::tempFolder()));
    }

    void onlyWebAddressesOpen()
    {
        QStringList opened;
        shell::setUrlOpener([&opened](const QUrl& url) {
            opened.append(url.toString());
            return true;
        });
        for (const QString& address :
             {QStringLiteral(""), QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
              QStringLiteral("  https://velk.example/notice  ")}) {
            test::waitFor(CommonMethodModule::openUrl(address));
        }
        test::waitFor(CommonMethodModule::openUrl(std::nullopt));
        shell::setUrlOpener({});
        QCOMPARE(opened, QStringList{QStringLiteral("https://velk.example/notice")});
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), 2u);
    }

    void shortcutMovesOnlyAnExistingOne()
    {
        test::waitFor(CommonMethodModule::createShortcut(PatchModule::launcherRoot(), true));
        QVERIFY(!m_host.calls().contains(QStringLiteral("createShortcut")));
        test::waitFor(CommonMethodModule::createShortcut(PatchModule::launcherRoot()));
        QCOMPARE(m_host.calls().count(QStringLiteral("createShortcut")), 1);
    }

    void sameVersionGoesOn()
    {
        m_services.setPatchInfo("qa",
                                sim::PatchInfo{sim::PatchEntry{"http://127.0.0.1:1/never", "1.0.0+45"}, {}});
        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("qa"), m_updateDialogs, updateStarted(), {}, {}));
        QVERIFY(m_app->answerer->messages().isEmpty());
        QVERIFY(m_updateStarted.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
    }

    void failingPatchInfoEndsTheLauncher_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("no answer") << QString();
        QTest::newRow("two-piece version") << QStringLiteral("1.2");
        // Newer by its first three pieces, but no folder name.
        QTest::newRow("climbs out of the launcher root") << QStringLiteral("1.0.1./../../../x");
        QTest::newRow("padded with a blank") << QStringLiteral(" 9.0.0");
        QTest::newRow("fourth piece") << QStringLiteral("1.0.1.1");
    }
    void failingPatchInfoEndsTheLauncher()
    {
        QFETCH(QString, version);
        if (version.isEmpty()) {
            m_services.clearPatchInfo("liveqa");
        } else {
            m_services.setPatchInfo(
                "liveqa", sim::PatchInfo{sim::PatchEntry{"http://127.0.0.1:1/x", version.toStdString()}, {}});
        }
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("liveqa"), m_updateDialogs, updateStarted(), {}, {}));
        QCOMPARE(m_app->answerer->messages(), QStringList{QStringLiteral("A system error has occurred.")});
        QCOMPARE(m_exitCodes, QList<int>{0});
        test::waitFor(SentryClient::instance().flush());
        QVERIFY(!m_services.envelopes().empty());
    }

    void failedUpdateCheckOpensNoMainScreen()
    {
        // The exit takes effect only once the event loop has the control back: the login must not
        // go on to the main screen in the meantime.
        m_services.clearPatchInfo("qa");
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(AuthModule::login(QStringLiteral("key-1"), QStringLiteral("qa"), m_updateDialogs, {},
                                        {}, updateStarted(), QString()));
        QCOMPARE(m_exitCodes, QList<int>{0});
        QTest::qWait(100);
        QVERIFY(!qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        QCOMPARE(m_app->answerer->messages(), QStringList{QStringLiteral("A system error has occurred.")});
    }

    void plainHttpFromAnotherHostIsRefused()
    {
        m_services.setPatchInfo(
            "live", sim::PatchInfo{sim::PatchEntry{"http://launcher.example/list.txt", "9.0.0"}, {}});
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs, updateStarted(), {}, {}));
        QCOMPARE(m_app->answerer->messages().last(), QStringLiteral("A system error has occurred."));
        QVERIFY(m_started.isEmpty());
        QCOMPARE(m_exitCodes, QList<int>{0});
    }

    void patchListFailures_data()
    {
        QTest::addColumn<bool>("dropped"); // else answered with 500
        QTest::addColumn<bool>("earlierList");
        QTest::newRow("500, a list from an earlier attempt") << false << true;
        QTest::newRow("500, no list") << false << false;
        QTest::newRow("connection dropped, a list from an earlier attempt") << true << true;
        QTest::newRow("connection dropped, no list") << true << false;
    }
    void patchListFailures()
    {
        QFETCH(bool, dropped);
        QFETCH(bool, earlierList);
        const std::string tree = announceNext();
        const std::string listPath = "/lists/" + tree + ".txt";
        if (dropped) {
            m_services.faults().setDropAfter(listPath, 20);
        } else {
            m_services.faults().setStatus(listPath, 500);
        }
        QByteArray earlier;
        if (earlierList) {
            earlier = listOf(m_next.path(), tree);
            writeFile(PatchModule::launcherPatchListPath(), earlier, 1700000000);
        }
        // The update notice, the list's failure and, without a list to go on with, the end.
        for (int i = 0; i < (earlierList ? 2 : 3); ++i) {
            m_app->answerer->answerNext(Answer::confirm);
        }

        QCOMPARE(test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs,
                                                         updateStarted(), {}, {})),
                 false);

        const QString startUpdate = Messages::text("startUpdate");
        const QString systemError = Messages::text("errorSystem");
        const QString folder = m_launcherRoot + QStringLiteral("/1.0.1");
        if (earlierList) {
            QCOMPARE(m_app->answerer->messages(), (QStringList{startUpdate, systemError}));
            // The failed transfer left the earlier list whole, and the update ran from it.
            QCOMPARE(readAll(PatchModule::launcherPatchListPath()), earlier);
            QCOMPARE(m_updateStarted, QList<bool>{true});
            QCOMPARE(m_started, QStringList{folder + QStringLiteral("/velk_launcher")});
        } else {
            QCOMPARE(m_app->answerer->messages(), (QStringList{startUpdate, systemError, systemError}));
            QVERIFY(m_updateStarted.isEmpty());
            QVERIFY(m_started.isEmpty());
            QVERIFY(!QFileInfo::exists(folder));
            QVERIFY(reported("no launcher patch list"));
        }
        QCOMPARE(m_exitCodes, QList<int>{0});
        if (dropped) {
            QVERIFY(reported(tree + ".txt"));
        }
    }

    // An update that began but does not bring the new launcher up: the player sees why, the
    // launcher ends a second after that, and the new version is not started.
    void updateThatDoesNotComeUp_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("dialogs"); // message keys
        QTest::addColumn<QString>("report");
        QTest::newRow("a file fails, the player stops")
            << "file" << QStringList{"startUpdate", "errorDownload"} << "[500]";
        // The engine's "failed": a list whose last line repeats an earlier one.
        QTest::newRow("the list ends short")
            << "repeated line" << QStringList{"startUpdate", "errorDownload"} << QString();
        QTest::newRow("paused") << "pause" << QStringList{"startUpdate", "defaultPauseMsg"} << QString();
        QTest::newRow("the new version refuses to start")
            << "start" << QStringList{"startUpdate"} << "the new launcher cannot start";
    }
    void updateThatDoesNotComeUp()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, dialogs);
        QFETCH(QString, report);
        const std::string tree = announceNext();
        QTemporaryDir lists;
        m_app->answerer->answerNext(Answer::confirm);
        FileCountCallback onFileCount;
        if (failure == QLatin1String("file")) {
            m_services.faults().setStatus("/files/" + tree + "/velk_launcher", 500);
            m_app->answerer->answerNext(Answer::cancel); // stop rather than go on
        } else if (failure == QLatin1String("repeated line")) {
            QByteArray list = listOf(m_next.path(), tree).trimmed();
            list += '\n' + list.split('\n').value(3);
            serveSignedList(list, lists.path(), list);
            m_app->answerer->answerNext(Answer::confirm);
        } else if (failure == QLatin1String("pause")) {
            // One file at a time: the second has not begun when the first is counted.
            DownloadSettingsModule::use(DownloadSettings{.jobs = 1});
            onFileCount = [](int, int done) {
                if (done == 1) {
                    PatchModule::cancelUpdate();
                }
            };
            m_app->answerer->answerNext(Answer::confirm);
        } else {
            m_refuseStart = true;
        }

        QCOMPARE(test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs,
                                                         updateStarted(), {}, onFileCount)),
                 false);

        QStringList shown;
        for (const QString& key : dialogs) {
            shown.append(Messages::text(key.toLatin1().constData()));
        }
        QCOMPARE(m_app->answerer->messages(), shown);
        QCOMPARE(m_updateStarted, QList<bool>{true});
        QVERIFY(m_started.isEmpty());
        QCOMPARE(m_exitCodes, QList<int>{0});
        // Coarse timers may fire up to 5% early.
        QVERIFY2(
            m_exitAt.first() - m_lastEventAt >= 950,
            qPrintable(
                QStringLiteral("ended %1 ms after the last event").arg(m_exitAt.first() - m_lastEventAt)));
        const QString newLauncher = m_launcherRoot + QStringLiteral("/1.0.1/velk_launcher");
        // Login links go to the new launcher only once it is whole.
        const bool whole = failure == QLatin1String("start") || failure == QLatin1String("repeated line");
        QCOMPARE(QFileInfo::exists(newLauncher), whole);
        const QString entry =
            readText(m_home.dataHome() + QStringLiteral("/applications/velklauncher.desktop"));
        QCOMPARE(entry.contains(QString::fromStdString(native::quoteExecArgument(newLauncher.toStdString()))),
                 failure == QLatin1String("start"));
        if (!report.isEmpty()) {
            QVERIFY(reported(report.toStdString()));
        }
    }

    // A launcher list older than one this launcher took before, or one that has expired: the update
    // is refused like one the studio did not sign, and what was taken before stays.
    void refusedLauncherRelease_data()
    {
        QTest::addColumn<bool>("older"); // else expired
        QTest::newRow("an older list") << true;
        QTest::newRow("an expired list") << false;
    }
    void refusedLauncherRelease()
    {
        if (!studioPublicKey()) {
            QSKIP("built without the studio's key");
        }
        QFETCH(bool, older);
        const std::string tree = announceNext();
        const qint64 sequence = m_services.listRelease(tree)->sequence;
        const QString key = SignedLists::settingKey(QStringLiteral("live"), SignedListKind::launcher);
        QString report;
        if (older) {
            // As a launcher that took a newer list of its own before.
            test::waitFor(AppPreference::instance().setValue(key, QString::number(sequence + 10)));
            report = QStringLiteral("release sequence %1 is lower than %2").arg(sequence).arg(sequence + 10);
        } else {
            const std::time_t past = std::time(nullptr) - 60;
            m_services.faults().setListRelease(tree, sim::ListRelease{.sequence = sequence, .expires = past});
            report = QStringLiteral("expired on %1").arg(QString::fromStdString(sim::isoUtc(past)));
        }
        QVERIFY(updateIsRefused());
        QVERIFY(m_updateStarted.isEmpty());
        QVERIFY(m_started.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
        QVERIFY(!QFileInfo::exists(m_launcherRoot + QStringLiteral("/1.0.1")));
        QVERIFY(m_services.requestsTo("/files/" + tree + "/velk_launcher").empty());
        const std::optional<QJsonValue> kept = test::waitFor(AppPreference::instance().getValue(key));
        QCOMPARE(kept.has_value(), older);
        if (older) {
            QCOMPARE(kept->toString(), QString::number(sequence + 10));
        }
        QVERIFY(reported("launcher update refused"));
        QVERIFY(reported(report.toStdString()));
    }

    // An update that is not exactly what the studio signed: nothing of it is started or pointed at,
    // the player is told, the studio hears of it, and the running launcher goes on.
    void tamperedUpdateIsRefused_data()
    {
        test::addListTamperingRows();
        QTest::newRow("list changed after signing") << "list changed"
                                                    << "signature is not the studio's";
        QTest::newRow("file changed after signing") << "file changed"
                                                    << "the content is not the one the list names";
    }
    void tamperedUpdateIsRefused()
    {
        QFETCH(QString, tampering);
        QFETCH(QString, report);
        QTemporaryDir files;
        QTemporaryDir lists;
        writeFile(files.path() + QStringLiteral("/velk_launcher"), "launcher 1.0.1", 1760000000);
        writeFile(files.path() + QStringLiteral("/data/images/logo.png"), "logo", 1760086400);
        const std::string tree =
            m_services.addLauncherVersion("1.0.1", 2, files.path().toStdString(), "live");
        if (tampering == QLatin1String("list changed")) {
            const QByteArray signedList = listOf(files.path(), tree);
            QByteArray changed = signedList;
            // A file's hash changed, as whoever swapped that file would have to.
            const qsizetype digit = changed.indexOf("sha256:") + 7;
            changed[digit] = changed[digit] == '0' ? '1' : '0';
            QVERIFY(changed != signedList);
            serveSignedList(changed, lists.path(), signedList);
        } else if (tampering == QLatin1String("file changed")) {
            serveSignedList(listOf(files.path(), tree), lists.path());
            // Same size, same date: only the hash can tell.
            writeFile(files.path() + QStringLiteral("/velk_launcher"), "launcher 6.6.6", 1760000000);
        } else {
            test::tamperWithLists(m_services, tampering);
        }
        QVERIFY(updateIsRefused());
        QVERIFY(m_started.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
        const QString folder = m_launcherRoot + QStringLiteral("/1.0.1");
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/velk_launcher")));
        if (tampering == QLatin1String("file changed")) {
            QCOMPARE(m_updateStarted, QList<bool>{true});
        } else {
            // Refused before a file was asked for.
            QVERIFY(m_updateStarted.isEmpty());
            QVERIFY(!QFileInfo::exists(folder));
        }
        QVERIFY(!readText(m_home.dataHome() + QStringLiteral("/applications/velklauncher.desktop"))
                     .contains(folder));
        QCOMPARE(readAll(m_launcherRoot + QStringLiteral("/1.0.0/velk_launcher")),
                 QByteArray("running launcher"));
        QVERIFY(reported("launcher update refused"));
        QVERIFY(reported(report.toStdString()));
    }

    void aPlantedFileOfTheListedDateAndSizeIsReplaced()
    {
        announceNext();
        const QString planted = m_launcherRoot + QStringLiteral("/1.0.1/velk_launcher");
        writeFile(planted, test::launcherFile("6.6.6+2"),
                  mtimeOf(m_next.path() + QStringLiteral("/velk_launcher")));
        QCOMPARE(QFileInfo(planted).size(), m_nextLauncher.size());
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs, updateStarted(), {}, {}));
        QCOMPARE(m_started, QStringList{planted});
        QCOMPARE(readAll(planted), m_nextLauncher);
    }

    void goingOnAfterAFailedFileFetchesTheListAgain()
    {
        const std::string tree = announceNext();
        const std::string file = "/files/" + tree + "/velk_launcher";
        m_services.faults().setStatus(file, 500);
        m_app->answerer->answerNext(Answer::confirm);
        auto update =
            PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs, updateStarted(), {}, {});
        QTRY_VERIFY_WITH_TIMEOUT(m_app->answerer->openDialog() &&
                                     m_app->answerer->messages().last() == Messages::text("errorDownload"),
                                 15000);
        m_services.faults().setStatus(file, std::nullopt);
        m_app->answerer->answerOpen(Answer::confirm); // go on
        QCOMPARE(test::waitFor(std::move(update)), false);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("startUpdate"), Messages::text("errorDownload")}));
        QCOMPARE(m_started, QStringList{m_launcherRoot + QStringLiteral("/1.0.1/velk_launcher")});
        QCOMPARE(m_exitCodes, QList<int>{0});
        // Asked three times before the question (a 5xx is tried again after 1 s and 3 s), then once
        // more with the list again from its start; the file that had arrived is not asked for twice.
        QCOMPARE(m_services.requestsTo(file).size(), 4u);
        QCOMPARE(m_services.requestsTo("/files/" + tree + "/data/images/logo.png").size(), 1u);
    }

    // The new launcher's files go into place as the game's do: a file another program holds is
    // tried again for a while, then the player hears which program holds it, and nothing starts
    // from a folder with a file missing.
    void heldFileOfTheNewLauncher_data()
    {
        QTest::addColumn<int>("heldFor"); // replacements refused before it lets go; -1: for good
        QTest::newRow("a scanner lets go") << 3;
        QTest::newRow("a program holds on") << -1;
    }
    void heldFileOfTheNewLauncher()
    {
        QFETCH(int, heldFor);
        announceNext();
        const QString target = m_launcherRoot + QStringLiteral("/1.0.1/velk_launcher");
        writeFile(target, "an older copy");
        // A program with the file open, for the system to name.
        test::HeldFile held(target, heldFor);
        QTRY_VERIFY(held.isHeld());
        m_app->answerer->answerNext(Answer::confirm); // the update notice
        if (heldFor < 0) {
            m_app->answerer->answerNext(Answer::confirm); // the program is named
            m_app->answerer->answerNext(Answer::cancel);  // and the player stops
        }
        test::waitFor(
            PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs, updateStarted(), {}, {}));
        held.release();
        const int refused = held.refused();
        QCOMPARE(m_exitCodes, QList<int>{0});
        if (heldFor >= 0) {
            QCOMPARE(refused, heldFor);
            QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("startUpdate")});
            QCOMPARE(m_started, QStringList{target});
            QCOMPARE(readAll(target), m_nextLauncher);
            return;
        }
        QVERIFY2(refused >= 3 && refused <= 6, qPrintable(QString::number(refused)));
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("startUpdate"),
                              Messages::fileInUseBy(QStringLiteral("sleep"), QString::number(held.holderId()),
                                                    QDir::toNativeSeparators(target)),
                              Messages::text("errorDownload")}));
        QVERIFY(m_started.isEmpty());
        QCOMPARE(readAll(target), QByteArray("an older copy"));
    }

    // Only the announced version is registered and started: a launcher of another version would
    // take its folder for the launcher root and update into a folder below it at every start.
    void launcherOfAnotherVersionIsRefused_data()
    {
        QTest::addColumn<QByteArray>("launcher");
        QTest::addColumn<QString>("names");
        QTest::newRow("a newer one") << test::launcherFile("1.0.2+2") << "1.0.2+2";
        QTest::newRow("the running one") << test::launcherFile("1.0.0+1") << "1.0.0+1";
        QTest::newRow("none") << QByteArray("launcher 1.0.1") << "(none it names)";
    }
    void launcherOfAnotherVersionIsRefused()
    {
        QFETCH(QByteArray, launcher);
        QFETCH(QString, names);
        QTemporaryDir files;
        writeFile(files.path() + QStringLiteral("/velk_launcher"), launcher, 1760000000);
        writeFile(files.path() + QStringLiteral("/data/images/logo.png"), "logo", 1760086400);
        m_services.addLauncherVersion("1.0.1", 2, files.path().toStdString(), "live");
        m_app->answerer->answerNext(Answer::confirm); // the update notice
        m_app->answerer->answerNext(Answer::confirm); // the refusal
        LogLines log;

        QCOMPARE(test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs,
                                                         updateStarted(), {}, {})),
                 true);

        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("startUpdate"), Messages::text("errorSystem")}));
        QCOMPARE(m_updateStarted, QList<bool>{true});
        QVERIFY(m_started.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
        const QString folder = m_launcherRoot + QStringLiteral("/1.0.1");
        QVERIFY(!readText(m_home.dataHome() + QStringLiteral("/applications/velklauncher.desktop"))
                     .contains(folder));
        // Fetched, and left as it came: not made runnable, and nothing below it.
        QCOMPARE(readAll(folder + QStringLiteral("/velk_launcher")), launcher);
        QVERIFY(
            !(QFileInfo(folder + QStringLiteral("/velk_launcher")).permissions() & QFileDevice::ExeOwner));
        QCOMPARE(filesBelow(folder),
                 (QStringList{"data", "data/images", "data/images/logo.png", "velk_launcher"}));
        const QString why =
            QStringLiteral("the downloaded launcher is version %1, not the announced 1.0.1").arg(names);
        QVERIFY(reported(why.toStdString()));
        QVERIFY2(!log.lines().filter(why).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A launcher run from a version folder's own version folder (where an update into a package of
    // another version put it) updates into no folder deeper down: the player is told, the studio
    // hears of it, and the running launcher goes on.
    void noUpdateBelowAVersionFolder_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("announced");
        QTest::newRow("of another version") << "1.0.0+1"
                                            << "1.3.0";
        QTest::newRow("of its own version") << "1.3.0+1"
                                            << "1.3.1";
    }
    void noUpdateBelowAVersionFolder()
    {
        QFETCH(QString, own);
        QFETCH(QString, announced);
        QCoreApplication::setApplicationVersion(own);
        m_runFrom = QStringLiteral("/1.3.0/1.3.0/velk_launcher");
        writeFile(m_launcherRoot + m_runFrom, "running launcher");
        test::waitFor(PatchModule::setCurrentDirectory());
        QTemporaryDir files;
        writeFile(files.path() + QStringLiteral("/velk_launcher"),
                  test::launcherFile(announced.toUtf8() + "+2"), 1760000000);
        const std::string tree =
            m_services.addLauncherVersion(announced.toStdString(), 2, files.path().toStdString(), "live");
        const QStringList before = filesBelow(m_launcherRoot);
        m_app->answerer->answerNext(Answer::confirm); // the refusal

        QCOMPARE(test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), m_updateDialogs,
                                                         updateStarted(), {}, {})),
                 true);

        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")});
        QVERIFY(m_updateStarted.isEmpty());
        QVERIFY(m_started.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
        QCOMPARE(filesBelow(m_launcherRoot), before);
        QVERIFY(m_services.requestsTo("/lists/" + tree + ".txt").empty());
        QVERIFY(reported("is a version folder itself; " + announced.toStdString() +
                         " would go into a folder below it"));
    }

    void cleanUpInTheVersionedLayout()
    {
        const QString root = m_launcherRoot;
        writeFile(root + QStringLiteral("/0.9.0/velk_launcher"), "old");
        writeFile(root + QStringLiteral("/0.8.5/velk_launcher"), "older");
        writeFile(root + QStringLiteral("/2.0.0/readme.txt"), "not a launcher folder");
        writeFile(root + QStringLiteral("/saves/slot1"), "the player's");
        writeFile(root + QStringLiteral("/launcher_patch.txt"), "list");
        writeFile(root + QStringLiteral("/notes.txt"), "the player's");
        test::waitFor(PatchModule::deletePastLauncherVersion());
        QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, QStringList({"1.0.0", "2.0.0", "notes.txt", "saves"}));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/1.0.0/velk_launcher")));
    }

    void cleanUpWaitsForTheOldVersionToEnd_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("its executable") << QStringLiteral("0.9.0/velk_launcher");
        QTest::newRow("the list it fetched") << QStringLiteral("launcher_patch.txt");
    }

    // The version before still ends while this one starts, and Windows keeps a running program's
    // files and the ones it has open: they go once they can, a moment later, and so does the rest.
    void cleanUpWaitsForTheOldVersionToEnd()
    {
        QFETCH(QString, held);
        writeFile(m_launcherRoot + QStringLiteral("/0.9.0/velk_launcher"), "still running");
        writeFile(m_launcherRoot + QStringLiteral("/launcher_patch.txt"), "list");
        auto holder = std::make_unique<test::ImmutableFile>(m_launcherRoot + QLatin1Char('/') + held);
        if (!holder->isSet()) {
            QSKIP("the file system here cannot keep a file from being deleted");
        }
        QTimer::singleShot(1200, this, [&holder] { holder.reset(); });
        test::waitFor(PatchModule::deletePastLauncherVersion());
        QVERIFY(!holder);
        QVERIFY(!QFileInfo::exists(m_launcherRoot + QStringLiteral("/0.9.0")));
        QVERIFY(!QFileInfo::exists(m_launcherRoot + QStringLiteral("/launcher_patch.txt")));
    }

    void cleanUpLeavesAHandPlacedLauncherAlone()
    {
        // Started from a shared folder: no folder named like the running version.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.0+1"));
        writeFile(m_launcherRoot + QStringLiteral("/0.9.0/velk_launcher"), "someone else's");
        writeFile(m_launcherRoot + QStringLiteral("/launcher_patch.txt"), "list");
        test::waitFor(PatchModule::deletePastLauncherVersion());
        QVERIFY(QFileInfo::exists(m_launcherRoot + QStringLiteral("/0.9.0/velk_launcher")));
        QVERIFY(QFileInfo::exists(m_launcherRoot + QStringLiteral("/launcher_patch.txt")));
    }

    void loginAndLogout()
    {
        m_services.setPatchInfo("qa",
                                sim::PatchInfo{sim::PatchEntry{"http://127.0.0.1:1/never", "1.0.0"}, {}});
        test::waitFor(AuthModule::login(QStringLiteral("key-1"), QStringLiteral("qa"), m_updateDialogs, {},
                                        {}, updateStarted(), QStringLiteral("one-time")));
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("qa"));
        QCOMPARE(AuthModule::accessKey(), QStringLiteral("key-1"));
        QCOMPARE(AuthModule::token(), QStringLiteral("one-time"));
        QCOMPARE(AuthModule::uid(), std::nullopt);
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        QVERIFY(m_services.requests().front().path.starts_with("/env/qa/"));

        AuthModule::setUid(1024);
        m_services.clearRequests();
        test::waitFor(AuthModule::loginOut());
        const auto logouts = m_services.requestsTo("/env/qa/auth/api/v2/user/logout.do");
        QCOMPARE(logouts.size(), 1u);
        QCOMPARE(logouts.front().header("zuredu-diverizudor").value_or(""), std::string("key-1"));
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("live"));
        QCOMPARE(AuthModule::accessKey(), QString());
        QCOMPARE(AuthModule::uid(), std::nullopt);
        QTRY_VERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        QCOMPARE(m_app->navigator()->routes().size(), 1);

        // Logged out already: nothing goes out, and the login screen stays.
        m_services.clearRequests();
        test::waitFor(AuthModule::loginOut());
        QVERIFY(m_services.requests().empty());
    }

    void expiredSessionAsksFirst()
    {
        AuthModule::setAccessKey(QStringLiteral("stale"));
        auto expired = AuthModule::loginExpired(m_app->navigator());
        QTRY_VERIFY(m_app->answerer->openDialog());
        QVERIFY(m_services.requests().empty());
        m_app->answerer->answerOpen(Answer::confirm);
        test::waitFor(std::move(expired));
        QTRY_VERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        QCOMPARE(m_app->answerer->messages(),
                 QStringList{QStringLiteral("Login session expired.\nPlease log in again.")});
        QVERIFY(!AuthModule::isLoggedIn());
    }

private:
    UpdateStartedCallback updateStarted()
    {
        return [this](bool started) { m_updateStarted.append(started); };
    }

    // Announces launcher 1.0.1 on the live services; its download tree.
    std::string announceNext()
    {
        return m_services.addLauncherVersion("1.0.1", 2, m_next.path().toStdString(), "live");
    }

    // The patch list the services publish for `folder` under `tree`.
    QByteArray listOf(const QString& folder, const std::string& tree)
    {
        return QByteArray::fromStdString(sim::makePatchList(folder.toStdString(), m_services.treeUrl(tree),
                                                            {}, {.release = m_services.listRelease(tree)}));
    }

    // Serves `list` from `folder` as launcher 1.0.1's patch list, with the signature of `signedBytes`
    // (by default the list itself) under the local services' key, as the studio's release step
    // writes it.
    void serveSignedList(const QByteArray& list, const QString& folder,
                         std::optional<QByteArray> signedBytes = {})
    {
        const QByteArray signature = QByteArray::fromStdString(
            sim::signEd25519(sim::kLocalTestPrivateKeyPem, signedBytes.value_or(list).toStdString()));
        writeFile(folder + QStringLiteral("/launcher.txt"), list, 1760000000);
        writeFile(folder + QStringLiteral("/launcher.txt.sig"), signature, 1760000000);
        m_services.addTree("signed-by-hand", folder.toStdString());
        m_services.setPatchInfo(
            "live",
            sim::PatchInfo{sim::PatchEntry{m_services.treeUrl("signed-by-hand") + "/launcher.txt", "1.0.1+2"},
                           {}});
    }

    // Runs the update check with a player who agrees to update: true when the player was asked,
    // then told of a system error, and the check let the login go on.
    bool updateIsRefused()
    {
        test::ScriptedSelfUpdate player;
        const bool goesOn =
            test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), player, updateStarted(), {}, {}));
        const QStringList expected{QStringLiteral("update now?"), QStringLiteral("stopped: system error")};
        if (!goesOn || player.asked != expected || !m_app->answerer->messages().isEmpty()) {
            qWarning().noquote() << "the update check went on:" << goesOn << "and asked" << player.asked;
            return false;
        }
        return true;
    }

    bool reported(const std::string& text)
    {
        test::waitFor(SentryClient::instance().flush());
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            if (envelope.body.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static QString readText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::TestHome m_home;
    sim::Services m_services;
    test::FakeVersionChannel m_host;
    std::unique_ptr<test::AppFixture> m_app;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_launcherRoot;
    QList<int> m_exitCodes;
    QStringList m_started;
    QList<bool> m_updateStarted;
    QTemporaryDir m_next;
    // The launcher of m_next.
    const QByteArray m_nextLauncher = test::launcherFile("1.0.1+2");
    // Where the running launcher's executable is, below m_launcherRoot.
    QString m_runFrom;
    bool m_refuseStart = false;
    QElapsedTimer m_clock;
    qint64 m_lastEventAt = 0;
    QList<qint64> m_exitAt;
    // The player's answers to the launcher's own update: the dialogs, answered by the test.
    SelfUpdateDialogs m_updateDialogs;
};

QTEST_MAIN(TestSelfUpdate)
#include "test_self_update.moc"
