#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/common_method.h"
#include "app/module/native_channel.h"
#include "app/module/patch.h"
#include "app/module/sentry_client.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/rest_api/api_path.h"
#include "channel/channels.h"
#include "channel/local_messenger.h"
#include "channel/method_channel.h"
#include "platform/native/desktop_entry.h"
#include "platform/shell.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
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
} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "3");
        shell::setProcessExit([this](int code) { m_exitCodes.append(code); });
        NativeChannel::attach(&m_messenger);
        channel::MethodChannel(m_messenger, channel::kVersionChannel)
            .setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodReply& reply) {
                m_calls.append(QString::fromStdString(call.method));
                if (call.method == "getModulePath") {
                    reply.success(map(
                        {{"path", (m_launcherRoot + QStringLiteral("/1.0.0/velk_launcher")).toStdString()}}));
                } else if (call.method == "startNewVersion") {
                    m_started.append(QString::fromStdString(*call.argument.find("exeFile")->asString()));
                    reply.success();
                } else {
                    reply.success();
                }
            });
    }

    void init()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
        AuthModule::reset();
        m_app = std::make_unique<test::AppFixture>();
        m_root = std::make_unique<QTemporaryDir>();
        m_launcherRoot = m_root->path() + QStringLiteral("/VELK launcher");
        writeFile(m_launcherRoot + QStringLiteral("/1.0.0/velk_launcher"), "running launcher");
        test::waitFor(PatchModule::setCurrentDirectory());
        QCOMPARE(PatchModule::launcherRoot(), m_launcherRoot);
        test::resetServices(m_services);
        m_exitCodes.clear();
        m_started.clear();
        m_calls.clear();
        m_updateStarted.clear();
    }

    void cleanup()
    {
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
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
        writeFile(newVersion.path() + QStringLiteral("/velk_launcher"), "launcher 1.0.1", 1760000000);
        writeFile(newVersion.path() + QStringLiteral("/data/images/logo.png"), "logo", 1760086400);
        m_services.addTree("launcher-1.0.1", newVersion.path().toStdString());
        m_services.setPatchInfo(
            "live",
            sim::PatchInfo{sim::PatchEntry{m_services.patchListUrl("launcher-1.0.1"), "1.0.1+2"}, {}});
        m_app->answerer->answerNext(Answer::confirm);

        test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), updateStarted(), {}, {}));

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
    }

    void listWithoutADateLetsTheLoginGoOn()
    {
        QTemporaryDir newVersion;
        writeFile(newVersion.path() + QStringLiteral("/velk_launcher"), "launcher 1.0.2", 1760000000);
        const std::string tree =
            m_services.addLauncherVersion("1.0.2", 3, newVersion.path().toStdString(), "live");
        m_services.faults().setWithoutLastModified("/lists/" + tree + ".txt", true);
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), updateStarted(), {}, {}));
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
        test::waitFor(CommonMethodModule::createShortcut(true));
        QVERIFY(!m_calls.contains(QStringLiteral("createShortcut")));
        test::waitFor(CommonMethodModule::createShortcut());
        QCOMPARE(m_calls.count(QStringLiteral("createShortcut")), 1);
    }

    void sameVersionGoesOn()
    {
        m_services.setPatchInfo("qa",
                                sim::PatchInfo{sim::PatchEntry{"http://127.0.0.1:1/never", "1.0.0+45"}, {}});
        test::waitFor(PatchModule::getPatchInfo(QStringLiteral("qa"), updateStarted(), {}, {}));
        QVERIFY(m_app->answerer->messages().isEmpty());
        QVERIFY(m_updateStarted.isEmpty());
        QVERIFY(m_exitCodes.isEmpty());
    }

    void failingPatchInfoEndsTheLauncher_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("no answer") << QString();
        QTest::newRow("two-piece version") << QStringLiteral("1.2");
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
        test::waitFor(PatchModule::getPatchInfo(QStringLiteral("liveqa"), updateStarted(), {}, {}));
        QCOMPARE(m_app->answerer->messages(), QStringList{QStringLiteral("A system error has occurred.")});
        QCOMPARE(m_exitCodes, QList<int>{0});
        test::waitFor(SentryClient::instance().flush());
        QVERIFY(!m_services.envelopes().empty());
    }

    void plainHttpFromAnotherHostIsRefused()
    {
        m_services.setPatchInfo(
            "live", sim::PatchInfo{sim::PatchEntry{"http://launcher.example/list.txt", "9.0.0"}, {}});
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(PatchModule::getPatchInfo(QStringLiteral("live"), updateStarted(), {}, {}));
        QCOMPARE(m_app->answerer->messages().last(), QStringLiteral("A system error has occurred."));
        QVERIFY(m_started.isEmpty());
        QCOMPARE(m_exitCodes, QList<int>{0});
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
        test::waitFor(AuthModule::login(QStringLiteral("key-1"), QStringLiteral("qa"), {}, {},
                                        updateStarted(), QStringLiteral("one-time")));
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

    static QString readText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::TestHome m_home;
    sim::Services m_services;
    channel::LocalMessenger m_messenger;
    std::unique_ptr<test::AppFixture> m_app;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_launcherRoot;
    QList<int> m_exitCodes;
    QStringList m_started;
    QStringList m_calls;
    QList<bool> m_updateStarted;
};

QTEST_MAIN(TestSelfUpdate)
#include "test_self_update.moc"
