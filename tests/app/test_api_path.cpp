/*
 * Checks the URLs that ApiPath builds for each environment and the session state that AuthModule
 * holds. Both are used through static calls, so the state outlives a single test; a setup step
 * resets the session and installs made-up hosts before each test function and each data row.
 * Expected URLs are written out in full, and any change to a path or a host choice shows up as a
 * string mismatch. The last tests leave the made-up hosts aside and check the build's own
 * addresses and how an environment variable can move them.
 */
#include <QTest>

#include "app/module/auth.h"
#include "app/rest_api/api_path.h"

using namespace velk;

namespace {
// Values are matched to fields by position, so reordering the fields of ServiceHosts means
// reordering this list too. Each string is different, which lets a comparison reveal exactly which
// host was picked.
ServiceHosts testHosts()
{
    return ServiceHosts{"https://auth.live",    "https://auth.liveqa", "https://auth.qa",
                        "https://www.live",     "https://web.liveqa",  "https://web.qa:8080",
                        "https://web.dev:3031", "https://chain.live",  "https://chain.test:8091",
                        "https://cdn"};
}
} // namespace

class TestApiPath : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, but not
    // before the _data functions. Without it, an environment or access key set by one row would
    // still be there in the next.
    void init()
    {
        AuthModule::reset();
        ApiPath::setHosts(testHosts());
    }

    void sessionStartsLoggedOut()
    {
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("live"));
        QCOMPARE(AuthModule::accessKey(), QString());
        QCOMPARE(AuthModule::token(), QString());
        QCOMPARE(AuthModule::uid(), std::nullopt);
        QVERIFY(!AuthModule::isLoggedIn());
        // The access key alone decides the login state here: token and uid are still unset when
        // the next check expects a logged-in session.
        AuthModule::setAccessKey(QStringLiteral("key"));
        QVERIFY(AuthModule::isLoggedIn());
    }

    // Qt Test pairs this table with the function of the same name without _data and runs that
    // function once per row.
    void hostsPerEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QString>("web");
        QTest::newRow("live") << "live"
                              << "https://auth.live"
                              << "https://chain.live"
                              << "https://www.live";
        QTest::newRow("liveqa") << "liveqa"
                                << "https://auth.liveqa"
                                << "https://chain.test:8091"
                                << "https://web.liveqa";
        QTest::newRow("qa") << "qa"
                            << "https://auth.qa"
                            << "https://chain.test:8091"
                            << "https://web.qa:8080";
        // dev shares the auth and chain hosts of qa and differs only in its web host.
        QTest::newRow("dev") << "dev"
                             << "https://auth.qa"
                             << "https://chain.test:8091"
                             << "https://web.dev:3031";
        // An unrecognised name is not an error for the URL builders: it resolves to the same three
        // hosts as dev.
        QTest::newRow("unknown name") << "staging"
                                      << "https://auth.qa"
                                      << "https://chain.test:8091"
                                      << "https://web.dev:3031";
        // Names are matched with case, so "Live" counts as unknown and must not reach the live
        // hosts.
        QTest::newRow("other case") << "Live"
                                    << "https://auth.qa"
                                    << "https://chain.test:8091"
                                    << "https://web.dev:3031";
    }
    void hostsPerEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(QString, auth);
        QFETCH(QString, chain);
        QFETCH(QString, web);
        QCOMPARE(ApiPath::urlByEnv(environment), auth);
        QCOMPARE(ApiPath::loginUrlByEnv(environment, QStringLiteral("/launcher?type=google")),
                 web + QStringLiteral("/launcher?type=google"));
        if (AuthModule::environments().contains(environment)) {
            AuthModule::setCurrentEnv(environment);
        } else {
            // The session takes only a known name: it names the install folder.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AuthModule::setCurrentEnv(environment));
            // A rejected name must leave the session untouched, so it still holds the value that
            // init() restored.
            QCOMPARE(AuthModule::currentEnv(), QStringLiteral("live"));
        }
        // Known names are read back from the session, which also proves that the setter stored
        // them. Unknown names cannot be stored, so they are passed on directly to test the
        // fallback.
        const QString inUse =
            AuthModule::environments().contains(environment) ? AuthModule::currentEnv() : environment;
        QCOMPARE(ApiPath::urlByEnv(inUse), auth);
        QCOMPARE(ApiPath::chainUrlByEnv(inUse), chain);
        QCOMPARE(ApiPath::getBalanceOf(inUse), chain + QStringLiteral("/web/v3/retrieve/x/staticBalanceOf"));
        QCOMPARE(ApiPath::userApi(inUse), auth + QStringLiteral("/auth/api/v2/user/mypage/info/2.do"));
        // Fixed to the live host, whatever the session's environment.
        QCOMPARE(ApiPath::ipCheckApi(),
                 QStringLiteral("https://auth.live/vuvoziroz_ad/api/launcher/chk/ip.do"));
    }

    void endpoints()
    {
        AuthModule::setCurrentEnv(QStringLiteral("live"));
        // The session is on live while qa is passed in: the argument picks the host, not the
        // session.
        QCOMPARE(ApiPath::patchApi(QStringLiteral("qa")),
                 QStringLiteral("https://auth.qa/vuvoziroz_ad/api/launcher/info/patch.do"));
        QCOMPARE(ApiPath::patchApi(AuthModule::currentEnv()),
                 QStringLiteral("https://auth.live/vuvoziroz_ad/api/launcher/info/patch.do"));
        QCOMPARE(ApiPath::loginApi(QStringLiteral("liveqa")),
                 QStringLiteral("https://auth.liveqa/auth/api/v2/auth/login.do"));
        QCOMPARE(ApiPath::logoutApi(AuthModule::currentEnv()),
                 QStringLiteral("https://auth.live/auth/api/v2/user/logout.do"));
        QCOMPARE(ApiPath::worldLinkApi(AuthModule::currentEnv()),
                 QStringLiteral("https://auth.live/auth/api/v2/user/launcher/genmyworldlinkobj.do"));
        QCOMPARE(ApiPath::bannerApi(AuthModule::currentEnv()),
                 QStringLiteral("https://auth.live/vuvoziroz_ad/api/launcher/info/banner.do"));
        QCOMPARE(ApiPath::clientStateFile(),
                 QStringLiteral("https://cdn/launcher/patchVersion/client_state.json"));
        QCOMPARE(ApiPath::whiteUserFile(),
                 QStringLiteral("https://cdn/launcher/setting/velk-white-user.json"));
        QCOMPARE(ApiPath::inspectBannerImage(), QStringLiteral("https://cdn/banner/banner_inspect.png"));
        QCOMPARE(ApiPath::sideBannerImage(), QStringLiteral("https://cdn/banner//bannerSideRight.png"));
    }

    void buildProfilePointsAtTheLocalServices()
    {
        // Drops the made-up hosts that init() installed, so the checks below see the defaults. The
        // next init() installs them again.
        ApiPath::resetHosts();
        for (const QString& host :
             {ApiPath::hosts().authLive, ApiPath::hosts().authQa, ApiPath::hosts().content,
              ApiPath::hosts().chainTest, ApiPath::hosts().webDev}) {
            // The message prints the offending host, since the loop alone would not tell which one
            // failed.
            QVERIFY2(host.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(host));
        }
    }

    // End-to-end runs move the local services to a free port; nothing else may be moved, and
    // nothing may be moved anywhere but to loopback.
    void localServicesMoveOnlyToLoopback_data()
    {
        // Runs before any row sets VELK_LOCAL_SERVICES, and expects the address to keep its port.
        // A value inherited from the calling shell could make this check fail.
        const QString local = ApiPath::buildAddress(QStringLiteral("http://127.0.0.1:18700/env/qa"));
        QVERIFY(local.startsWith(QStringLiteral("http://127.0.0.1:18700")));
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("moved") << "http://127.0.0.1:18901"
                               << "http://127.0.0.1:18700/env/qa"
                               << "http://127.0.0.1:18901/env/qa";
        // Only host and port are swapped; the part before the @ and the path after the port must
        // survive.
        QTest::newRow("error-report key keeps its user part")
            << "http://127.0.0.1:18901"
            << "http://0123456789abcdef@127.0.0.1:18700/sentry/1"
            << "http://0123456789abcdef@127.0.0.1:18901/sentry/1";
        QTest::newRow("another host stays") << "http://127.0.0.1:18901"
                                            << "https://auth.live/env/live"
                                            << "https://auth.live/env/live";
        // Being on loopback is not enough to be moved: port 18701 stays, whereas 18700 in the
        // first row becomes 18901.
        QTest::newRow("another port stays") << "http://127.0.0.1:18901"
                                            << "http://127.0.0.1:18701/env/qa"
                                            << "http://127.0.0.1:18701/env/qa";
        QTest::newRow("remote target ignored") << "http://services.example:18901"
                                               << "http://127.0.0.1:18700/x"
                                               << "http://127.0.0.1:18700/x";
        // This host name begins with "127." but is not an address, so a plain prefix test on the
        // target would wrongly accept it.
        QTest::newRow("look-alike of loopback ignored") << "http://127.evil.example.com:80"
                                                        << "http://127.0.0.1:18700/x"
                                                        << "http://127.0.0.1:18700/x";
        QTest::newRow("https target ignored") << "https://127.0.0.1:18901"
                                              << "http://127.0.0.1:18700/x"
                                              << "http://127.0.0.1:18700/x";
        // The target may hold only scheme, host and port; with a path the whole value is ignored,
        // not trimmed.
        QTest::newRow("target with a path ignored") << "http://127.0.0.1:18901/env"
                                                    << "http://127.0.0.1:18700/x"
                                                    << "http://127.0.0.1:18700/x";
        QTest::newRow("target without port ignored") << "http://127.0.0.1"
                                                     << "http://127.0.0.1:18700/x"
                                                     << "http://127.0.0.1:18700/x";
    }

    void localServicesMoveOnlyToLoopback()
    {
        QFETCH(QString, variable);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        // The variable is process-wide and differs between rows, so buildAddress has to read it at
        // call time; a value cached from an earlier call would break the rows.
        qputenv("VELK_LOCAL_SERVICES", variable.toUtf8());
        const QString moved = ApiPath::buildAddress(address);
        // Cleared before the comparison because a failing QCOMPARE returns from the function at
        // once and would leave the variable set for later rows.
        qunsetenv("VELK_LOCAL_SERVICES");
        QCOMPARE(moved, expected);
    }
};

// Generates a main() without an application object, so code under test cannot count on one here.
// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestApiPath)
#include "test_api_path.moc"
