/*
 * Checks the version channel from both ends: what the VersionChannel host replies to calls sent
 * through NativeChannel, and what PatchModule makes of the reply about the module path. Each test
 * and data row begins with a new messenger and host, because NativeChannel and PatchModule keep
 * state beyond a single test. Tests of the host use that pair as it stands, while tests of
 * PatchModule put their own handler on the same channel or detach the messenger.
 */
#include <QTest>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include "app/module/native_channel.h"
#include "app/module/patch.h"
#include "channel/channels.h"
#include "channel/local_messenger.h"
#include "channel/method_channel.h"
#include "host/version_channel.h"
#include "platform/native/platform_constants.h"
#include "platform/native/processes.h"
#include "sim/services.h"
#include "support/fake_game.h"
#include "support/sim_hosts.h"

using namespace velk;
using channel::MethodResult;
using channel::Value;

// Lets these types be used as columns of the data tables, which store their values in QVariant.
Q_DECLARE_METATYPE(velk::channel::Value)
Q_DECLARE_METATYPE(velk::channel::MethodResult)

namespace {
// Wraps the plain keys as Values and keeps the order given. An empty list yields an empty map,
// which is not the same as the null Value() used for a missing argument.
Value map(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value::Map m;
    for (const auto& [key, value] : entries) {
        m.emplace_back(Value(std::string(key)), value);
    }
    return Value(std::move(m));
}

// Waits for the asynchronous invoke to finish, so a test can compare the result like that of an
// ordinary call.
MethodResult call(const char* method, Value argument)
{
    return test::waitFor(NativeChannel::invoke(method, std::move(argument)));
}

// The complete failure with code, message and null details, so the comparison covers all three
// parts.
MethodResult startFailed()
{
    return MethodResult::error("Channel", std::string(VersionChannel::kStartFailed), Value());
}
} // namespace

class TestVersionChannel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::startServices(m_services, "9"); }

    // Qt Test calls this before every data row too, not just once for each test function.
    void init()
    {
        m_messenger = std::make_unique<channel::LocalMessenger>();
        m_host = std::make_unique<VersionChannel>(*m_messenger);
        // Only a pointer is handed over; m_messenger remains the owner.
        NativeChannel::attach(m_messenger.get());
        PatchModule::reset();
    }

    void replies_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<Value>("argument");
        QTest::addColumn<MethodResult>("expected");
        const MethodResult notImplemented = MethodResult::notImplemented();
        QTest::newRow("unknown") << "restart" << map({}) << notImplemented;
        // The argument would be acceptable, so the capital S alone makes the method unknown.
        QTest::newRow("other case") << "StartNewVersion" << map({{"exeFile", Value("x")}}) << notImplemented;
        QTest::newRow("program files")
            << "getProgramFilesPath" << map({}) << MethodResult::success(map({{"path", Value("/opt")}}));
        QTest::newRow("missing program")
            << "startNewVersion" << map({{"exeFile", Value("/nonexistent/velk_launcher")}}) << startFailed();
        // Having nothing to end counts as success, so a caller need not check first whether the
        // game runs.
        QTest::newRow("kill, nothing running")
            << "killProcess" << map({{"exeFile", Value("NoSuchGame")}}) << MethodResult::success();
    }
    void replies()
    {
        QFETCH(QString, method);
        QFETCH(Value, argument);
        QTEST(call(method.toUtf8().constData(), argument), "expected");
    }

    void badArgumentsAreRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<Value>("argument");
        QTest::addColumn<QString>("message");
        // Shared by all refused methods in this table except createShortcut, so even killProcess
        // answers with the start message.
        const QString start = VersionChannel::kStartFailed;
        const QString shortcut = VersionChannel::kShortcutFailed;
        QTest::newRow("not a map") << "startNewVersion" << Value("game") << start;
        QTest::newRow("missing key") << "killProcess" << map({{"file", Value("x")}}) << start;
        // The key is right but holds the number 3: the type of the value is checked, not just its
        // presence.
        QTest::newRow("not a text") << "startNewVersion" << map({{"exeFile", Value(std::int64_t{3})}})
                                    << start;
        QTest::newRow("shortcut without name")
            << "createShortcut" << map({{"filePath", Value("/x")}}) << shortcut;
        QTest::newRow("path query without map") << "getModulePath" << Value() << start;
    }
    void badArgumentsAreRefused()
    {
        QFETCH(QString, method);
        QFETCH(Value, argument);
        QFETCH(QString, message);
        const MethodResult result = call(method.toUtf8().constData(), argument);
        QVERIFY(result.isError());
        QCOMPARE(result.errorCode(), std::string("Channel"));
        // An error without a message becomes an empty text and fails the comparison instead of
        // throwing.
        QCOMPARE(QString::fromStdString(result.errorMessage().value_or("")), message);
        // The host goes on answering.
        QVERIFY(call("getProgramFilesPath", map({})).isSuccess());
    }

    void modulePathIsTheRunningExecutable()
    {
        const MethodResult result = call("getModulePath", map({{"text", Value("text")}}));
        QVERIFY(result.isSuccess());
        // The host runs inside the test process, so the module is the test program itself. The
        // success check above has to come first, as an error carries no path to read.
        QCOMPARE(QString::fromStdString(*result.value().find("path")->asString()),
                 QCoreApplication::applicationFilePath());
    }

    void startsTheGameWithItsLink()
    {
        test::FakeGame game(QStringLiteral("FakeGameChannel"));
        const QString link = QStringLiteral("zodazudaz://0123-abcd&x=1/");
        // exeFile carries a whole command line. The quotes keep a path with spaces together, and
        // what follows the closing quote is the argument.
        const QString command = QLatin1Char('"') + game.path() + QStringLiteral("\" ") + link;
        QCOMPARE(call("startNewVersion", map({{"exeFile", Value(command.toStdString())}})),
                 MethodResult::success());
        // The reply may come before the game has noted its arguments, so this repeats until they
        // are there. The link must arrive as one argument, with its & and slashes intact.
        QTRY_COMPARE(game.arguments(), std::optional<QStringList>(QStringList{link}));
        QCOMPARE(call("killProcess", map({{"exeFile", Value(game.name().toStdString())}})),
                 MethodResult::success());
    }

    void launcherRoot_data()
    {
        QTest::addColumn<QString>("modulePath");
        QTest::addColumn<QString>("ownVersion");
        QTest::addColumn<QString>("root");
        // The folder 1.2.1 equals the own version 1.2.1, so it is left out and the root is the
        // folder above it.
        QTest::newRow("in its version folder") << "/home/p/VELK/velk_launcher/1.2.1/velk_launcher"
                                               << "1.2.1"
                                               << "/home/p/VELK/velk_launcher";
        QTest::newRow("placed by hand") << "/tools/velk_launcher"
                                        << "1.2.1"
                                        << "/tools";
        // The folder looks like a version, but 1.2.0 is not the running 1.3.0, so it stays part of
        // the root.
        QTest::newRow("folder of another version") << "/games/1.2.0/velk_launcher"
                                                   << "1.3.0"
                                                   << "/games/1.2.0";
        // The root comes out with forward slashes whichever kind the reply used.
        QTest::newRow("backslashes") << "C:\\VELK\\velk_launcher\\1.2.1\\velk_launcher.exe"
                                     << "1.2.1"
                                     << "C:/VELK/velk_launcher";
        QTest::newRow("korean folder") << "/home/플레이어/런처/1.0.0/velk_launcher"
                                       << "1.0.0"
                                       << "/home/플레이어/런처";
    }
    void launcherRoot()
    {
        QFETCH(QString, modulePath);
        QFETCH(QString, ownVersion);
        // The application version carries a build part, such as 1.2.1+7, while the folder is named
        // 1.2.1. The first row passes only if the part from the plus sign on is ignored.
        QCoreApplication::setApplicationVersion(ownVersion + QStringLiteral("+7"));
        // Takes the place of the real host's handler on this channel. The MethodChannel is a
        // temporary, yet the handler stays registered with the messenger after it is gone.
        channel::MethodChannel(*m_messenger, channel::kVersionChannel)
            .setMethodCallHandler([modulePath](const channel::MethodCall& call, channel::MethodReply& reply) {
                QCOMPARE(call.method, std::string("getModulePath"));
                QCOMPARE(call.argument, map({{"text", Value("text")}}));
                reply.success(map({{"path", Value(modulePath.toStdString())}}));
            });
        test::waitFor(PatchModule::setCurrentDirectory());
        QTEST(PatchModule::launcherRoot(), "root");
    }

    void unansweredModulePathKeepsTheRootAndReports_data()
    {
        QTest::addColumn<bool>("withHandler");
        QTest::newRow("no host") << false;
        QTest::newRow("host without the method") << true;
    }
    // Whether nobody answers or the method is unknown, the outcome must be the same: the default
    // root and a single report.
    void unansweredModulePathKeepsTheRootAndReports()
    {
        QFETCH(bool, withHandler);
        if (withHandler) {
            channel::MethodChannel(*m_messenger, channel::kVersionChannel)
                .setMethodCallHandler(
                    [](const channel::MethodCall&, channel::MethodReply& reply) { reply.notImplemented(); });
        } else {
            NativeChannel::attach(nullptr);
        }
        // Sends waiting reports before the list is cleared. One arriving later would be counted as
        // belonging to this test.
        test::waitFor(SentryClient::instance().flush());
        m_services.clearEnvelopes();
        test::waitFor(PatchModule::setCurrentDirectory());
        QCOMPARE(PatchModule::launcherRoot(), QString::fromStdString(platform::defaultLauncherRoot()));
        // Reported like every other failure: tagged with the session, with the stack trace.
        test::waitFor(SentryClient::instance().flush());
        const QList<QJsonObject> reports = test::reportedEvents(m_services);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(test::reportText(reports.first()),
                 QStringLiteral("(live/null) getModulePath failed/not implemented"));
        QVERIFY(!test::reportStack(reports.first()).isEmpty());
    }

private:
    sim::Services m_services;
    std::unique_ptr<channel::LocalMessenger> m_messenger;
    // Built on a reference to the messenger and declared after it, so it is destroyed first when
    // the test object goes.
    std::unique_ptr<VersionChannel> m_host;
};

QTEST_GUILESS_MAIN(TestVersionChannel)
#include "test_version_channel.moc"
