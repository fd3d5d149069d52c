#include <QTest>
#include <QUrl>

#include "support/wait.h"

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/login_link.h"
#include "app/module/native_channel.h"
#include "app/module/sentry_client.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/page/splash.h"
#include "app/rest_api/api_path.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"
#include "channel/local_messenger.h"
#include "platform/link_source.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using Answer = test::DialogAnswerer::Answer;

namespace {
const std::string kLoginPath = "/env/live/auth/api/v2/auth/login.do";
} // namespace

class TestScreens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "5");
        shell::setUrlOpener([this](const QUrl& url) {
            m_opened.append(url.toString());
            return true;
        });
        shell::setProcessExit([this](int code) { m_exitCodes.append(code); });
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
        for (const char* environment : {"live", "liveqa", "qa", "dev"}) {
            // The launcher is current everywhere: a login goes straight on to the main screen.
            m_services.setPatchInfo(environment,
                                    sim::PatchInfo{sim::PatchEntry{"http://127.0.0.1:1/x", "1.0.0+1"}, {}});
        }
        m_services.addUser(sim::User{"player02", "Secret#123", 2048, "Tester", "0xabc"});
    }

    void init()
    {
        AuthModule::reset();
        m_services.setIpAllowed(false);
        test::resetServices(m_services);
        test::useServices(m_services);
        m_opened.clear();
        m_exitCodes.clear();
    }

    void cleanup()
    {
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
        m_links.reset();
    }

    void idRule_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("four letters") << "abcd" << false;
        QTest::newRow("five letters") << "abcde" << true;
        QTest::newRow("sixteen") << "abcdefghijklmnop" << true;
        QTest::newRow("seventeen") << "abcdefghijklmnopq" << false;
        QTest::newRow("capital first") << "Abcde" << false;
        QTest::newRow("digit first") << "1abcde" << false;
        QTest::newRow("underscore, dash and dot") << "_ab-c.d" << true;
        QTest::newRow("capital inside") << "abCde" << false;
        QTest::newRow("blank around") << " abcde" << false;
        QTest::newRow("korean") << "벨크월드님" << false;
    }
    void idRule()
    {
        QFETCH(QString, id);
        QTEST(LoginPage::isValidId(id), "valid");
    }

    void passwordRule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letters, a digit and !") << "abcdefg1!" << true;
        QTest::newRow("letters and digits") << "abcdefg12" << false;
        QTest::newRow("a space") << "abcd efg1!" << false;
        QTest::newRow("seventeen") << "abcdefghijklmn1!x" << false;
        QTest::newRow("sixteen") << "abcdefghijklm1!x" << true;
        QTest::newRow("seven") << "abcde1!" << false;
        QTest::newRow("underscore is no special") << "abcdefg1_" << false;
        QTest::newRow("no letter") << "12345678!" << false;
        QTest::newRow("korean counts as special") << "abcdefg1한" << true;
    }
    void passwordRule()
    {
        QFETCH(QString, password);
        QTEST(LoginPage::isValidPassword(password), "valid");
    }

    void progressText_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("text");
        QTest::newRow("3 of 8") << 8 << 3 << "37.5";
        QTest::newRow("1 of 3") << 3 << 1 << "33.3";
        QTest::newRow("all") << 4 << 4 << "100.0";
        QTest::newRow("empty update") << 0 << 0 << "100.0";
    }
    void progressText()
    {
        QFETCH(int, total);
        QFETCH(int, done);
        QTEST(updateProgressText(total, done), "text");
    }

    void formRefusesBeforeAsking()
    {
        LoginPage* page = showLogin();
        type(page, QStringLiteral("abcd"), QStringLiteral("abcdefg1!"));
        QCOMPARE(page->resultMessage()->text(), Messages::text("vaildId"));
        type(page, QStringLiteral("abcde"), QStringLiteral("abcdefg12"));
        QCOMPARE(page->resultMessage()->text(), Messages::text("vaildPassword"));
        QVERIFY(page->resultMessage()->isVisible());
        QVERIFY(m_services.requestsTo("/env/live/auth/api/v2/auth/login.do").empty());
    }

    void refusedLoginShowsTheServersMessage()
    {
        LoginPage* page = showLogin();
        type(page, QStringLiteral("player02"), QStringLiteral("Wrong#1234"));
        QTRY_VERIFY(!page->resultMessage()->text().isEmpty());
        QVERIFY(page->resultMessage()->isVisible());
        QVERIFY(!AuthModule::isLoggedIn());
        QCOMPARE(m_app->navigator()->top()->widget(), page);
    }

    void failedFormLogin_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("systemError"); // the errorSystem dialog; else the server's line in red
        QTest::addColumn<QString>("line");
        QTest::newRow("answered 500") << "500" << true << QString();
        QTest::newRow("no server") << "down" << true << QString();
        QTest::newRow("refused with a message") << "F03" << false << "This account is locked.";
        QTest::newRow("refused without a message") << "E01" << false << "";
    }
    void failedFormLogin()
    {
        QFETCH(QString, failure);
        QFETCH(bool, systemError);
        QFETCH(QString, line);
        LoginPage* page = showLogin();
        if (failure == QLatin1String("500")) {
            m_services.faults().setStatus(kLoginPath, 500);
        } else if (failure == QLatin1String("down")) {
            ServiceHosts hosts = ApiPath::hosts();
            hosts.authLive = QStringLiteral("http://127.0.0.1:1"); // nothing listens there
            ApiPath::setHosts(hosts);
        } else {
            m_services.faults().setLoginAnswer(sim::LoginAnswer{failure.toStdString(), line.toStdString()});
        }
        if (systemError) {
            m_app->answerer->answerNext(Answer::confirm);
        }
        type(page, QStringLiteral("player02"), QStringLiteral("Secret#123"));
        if (systemError) {
            QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")});
            QVERIFY(m_app->answerer->requests().first().options.showIcon);
            QTRY_VERIFY(!m_app->answerer->openDialog());
            QVERIFY(!page->resultMessage()->isVisible());
        } else {
            QTRY_VERIFY(page->resultMessage()->isVisible());
            QCOMPARE(page->resultMessage()->text(), line);
            QVERIFY(m_app->answerer->messages().isEmpty());
        }
        QVERIFY(!AuthModule::isLoggedIn());
        QCOMPARE(m_app->navigator()->top()->widget(), page);
        QVERIFY(!page->isBusy());

        // The form is still there for the next try, and that one goes through.
        m_services.faults().clear();
        test::useServices(m_services);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
    }

    // A login link hides the form until its login is through; the launcher's update check it
    // waits for may be slow.
    void busyWhileALinkLogsIn_data()
    {
        QTest::addColumn<bool>("checkFails");
        QTest::newRow("the main screen follows") << false;
        QTest::newRow("the check fails: the launcher ends") << true;
    }
    void busyWhileALinkLogsIn()
    {
        QFETCH(bool, checkFails);
        m_links = std::make_unique<LinkSource>(std::nullopt);
        LoginPage* page = showLogin();
        const std::string check = "/env/qa/vuvoziroz_ad/api/launcher/info/patch.do";
        m_services.faults().setAnswerDelay(check, std::chrono::milliseconds(1500));
        if (checkFails) {
            m_services.faults().setStatus(check, 500);
            m_app->answerer->answerNext(Answer::confirm);
        }
        m_links->deliver(QString::fromStdString(m_services.issueLoginLink("qa", "player02")));
        QVERIFY(page->isBusy());
        QTRY_COMPARE(m_services.requestsTo(check).size(), 1u);
        QTest::qWait(300);
        QCOMPARE(m_app->navigator()->top()->widget(), page);
        QVERIFY(page->isBusy());
        QVERIFY(m_app->answerer->messages().isEmpty());
        if (checkFails) {
            QTRY_COMPARE(m_exitCodes, QList<int>{0});
            QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")});
            QVERIFY(!qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        } else {
            QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
            QVERIFY(m_exitCodes.isEmpty());
        }
    }

    void loginGoesToTheMainScreen()
    {
        LoginPage* page = showLogin();
        type(page, QStringLiteral("player02"), QStringLiteral("Secret#123"));
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        QVERIFY(AuthModule::isLoggedIn());
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("live"));
        QCOMPARE(AuthModule::token(), QString());
    }

    void selectorFollowsTheIpCheck_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("opened");
        QTest::newRow("allowed: the chosen qa") << true << "qa";
        QTest::newRow("not allowed: always live") << false << "live";
    }
    void selectorFollowsTheIpCheck()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, opened);
        m_services.setIpAllowed(allowed);
        LoginPage* page = showLogin();
        QTRY_COMPARE(page->isSelectorShown(), allowed);
        QCOMPARE(page->selector()->isVisible(), allowed);
        // The form grows by the selector: nothing below it is cut off.
        auto* google = page->findChild<QWidget*>(QStringLiteral("googleButton"));
        QTRY_COMPARE(google->visibleRegion().boundingRect(), google->rect());
        if (allowed) {
            QCOMPARE(page->selector()->currentIndex(), 0);
            page->selector()->setCurrentIndex(2);
            emit page->selector()->activated(2);
        }
        QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("googleButton")), Qt::LeftButton);
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first(), QString::fromStdString(m_services.webLoginUrl(opened.toStdString())) +
                                       QStringLiteral("/launcher?type=google"));
    }

    void loginLinkWhileTheLoginShows()
    {
        m_links = std::make_unique<LinkSource>(std::nullopt);
        showLogin();
        m_links->deliver(QStringLiteral("velklauncher://somewhere?token=1"));
        QTest::qWait(20);
        QVERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        m_links->deliver(QString::fromStdString(m_services.issueLoginLink("qa", "player02")));
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("qa"));
        QVERIFY(!AuthModule::token().isEmpty());
    }

    void hostileLoginLinksAreRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("header in the access key")
            << "velklauncher://auth?token=abc&accessKey=K%0D%0AX-Injected:%201&env=qa";
        QTest::newRow("line feed in the environment")
            << "velklauncher://auth?token=abc&accessKey=K&env=qa%0A";
        QTest::newRow("NUL in the access key") << "velklauncher://auth?token=abc&accessKey=K%00&env=qa";
        QTest::newRow("blank in the token") << "velklauncher://auth?token=abc%20--cheat&accessKey=K&env=qa";
        QTest::newRow("quote in the token") << "velklauncher://auth?token=abc%22&accessKey=K&env=qa";
        // The environment names the install folder: only a known name is one.
        QTest::newRow("environment leaves the folder")
            << "velklauncher://auth?token=abc&accessKey=K&env=qa/../../escaped";
        QTest::newRow("environment of another case") << "velklauncher://auth?token=abc&accessKey=K&env=Live";
        QTest::newRow("unknown environment") << "velklauncher://auth?token=abc&accessKey=K&env=staging";
    }
    void hostileLoginLinksAreRefused()
    {
        QFETCH(QString, link);
        m_links = std::make_unique<LinkSource>(std::nullopt);
        showLogin();
        m_services.clearRequests();
        m_app->answerer->answerNext(Answer::confirm);
        m_links->deliver(link);
        QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("failedLogin")});
        QTRY_VERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        QVERIFY(!AuthModule::isLoggedIn());
        // Nothing went out to the services but the error report.
        for (const sim::RequestRecord& request : m_services.requests()) {
            QVERIFY2(request.path.find("/api/") != std::string::npos && request.path.ends_with("/envelope/"),
                     request.path.c_str());
        }
    }

    // A login link that lacks a part: the player is told, the form comes back, and the report
    // names the link without its secrets.
    void incompleteLoginLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("no environment") << "velklauncher://auth?token=T0KEN&accessKey=K3Y";
        QTest::newRow("no token") << "velklauncher://auth?accessKey=K3Y&env=qa";
        QTest::newRow("no access key") << "velklauncher://auth?token=T0KEN&env=qa";
    }
    void incompleteLoginLink()
    {
        QFETCH(QString, link);
        m_links = std::make_unique<LinkSource>(std::nullopt);
        LoginPage* page = showLogin();
        m_app->answerer->answerNext(Answer::confirm);
        m_links->deliver(link);
        QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("failedLogin")});
        const DialogRequest shown = m_app->answerer->requests().first();
        QVERIFY(!shown.options.barrierDismissible);
        QVERIFY(shown.options.showIcon);
        QTRY_VERIFY(!m_app->answerer->openDialog());
        QCOMPARE(m_app->navigator()->top()->widget(), page);
        QVERIFY(!page->isBusy());
        QVERIFY(!AuthModule::isLoggedIn());
        test::waitFor(SentryClient::instance().flush());
        bool found = false;
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            found = found || envelope.body.find(" / query : ") != std::string::npos;
            QVERIFY(envelope.body.find("T0KEN") == std::string::npos);
            QVERIFY(envelope.body.find("K3Y") == std::string::npos);
        }
        QVERIFY(found);
    }

    void splashWithALoginLink()
    {
        m_links = std::make_unique<LinkSource>(
            QString::fromStdString(m_services.issueLoginLink("liveqa", "player02")));
        m_app = std::make_unique<test::AppFixture>(Locale{QStringLiteral("en"), QString()}, false);
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("liveqa"));
    }

    void splashWithAnIncompleteLink()
    {
        m_links =
            std::make_unique<LinkSource>(QStringLiteral("velklauncher://auth?token=T0KEN&accessKey=K3Y"));
        m_app = std::make_unique<test::AppFixture>(Locale{QStringLiteral("en"), QString()}, false);
        QTRY_VERIFY(m_app->answerer->openDialog());
        QCOMPARE(m_app->answerer->messages(), QStringList{QStringLiteral("Login information is incorrect.")});
        m_app->answerer->answerOpen(Answer::confirm);
        QTRY_VERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        test::waitFor(SentryClient::instance().flush());
        bool found = false;
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            found = found || envelope.body.find("query : {token: , accessKey: }") != std::string::npos;
            QVERIFY(envelope.body.find("T0KEN") == std::string::npos);
            QVERIFY(envelope.body.find("K3Y") == std::string::npos);
        }
        QVERIFY(found);
    }

    // A login link that fails, at start or on the login screen: the report says what failed, with
    // the link's query but never its secrets, and carries the stack trace.
    void failedLoginLinkIsReportedWithItsStack_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("at start") << true;
        QTest::newRow("on the login screen") << false;
    }
    void failedLoginLinkIsReportedWithItsStack()
    {
        QFETCH(bool, atStart);
        const QString link = QStringLiteral("velklauncher://auth?token=T0KEN&accessKey=K3Y");
        if (atStart) {
            m_links = std::make_unique<LinkSource>(link);
            m_app = std::make_unique<test::AppFixture>(Locale{QStringLiteral("en"), QString()}, false);
            QTRY_VERIFY(m_app->answerer->openDialog());
            m_app->answerer->answerOpen(Answer::confirm);
        } else {
            m_links = std::make_unique<LinkSource>(std::nullopt);
            showLogin();
            m_app->answerer->answerNext(Answer::confirm);
            m_links->deliver(link);
            QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("failedLogin")});
        }
        QTRY_VERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        test::waitFor(SentryClient::instance().flush());
        const QList<QJsonObject> reports = test::reportsContaining(m_services, QStringLiteral(" / query : "));
        QCOMPARE(reports.size(), 1);
        QVERIFY2(
            test::reportText(reports.first()).endsWith(QStringLiteral(" / query : {token: , accessKey: }")),
            qPrintable(test::reportText(reports.first())));
        QVERIFY(!test::reportStack(reports.first()).isEmpty());
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            QVERIFY(envelope.body.find("T0KEN") == std::string::npos);
            QVERIFY(envelope.body.find("K3Y") == std::string::npos);
        }
    }

    void splashWithoutAuthGoesToTheLogin()
    {
        m_links =
            std::make_unique<LinkSource>(QStringLiteral("velklauncher://open?token=1&accessKey=2&env=qa"));
        m_app = std::make_unique<test::AppFixture>(Locale{QStringLiteral("en"), QString()}, false);
        QTRY_VERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        QVERIFY(!AuthModule::isLoggedIn());
    }

private:
    LoginPage* showLogin()
    {
        m_app = std::make_unique<test::AppFixture>();
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")));
        auto* page = qobject_cast<LoginPage*>(m_app->navigator()->top()->widget());
        if (!page || !QTest::qWaitFor([page] { return !page->isBusy(); })) {
            qFatal("the login form did not show");
        }
        return page;
    }

    void type(LoginPage* page, const QString& id, const QString& password)
    {
        page->idInput()->clear();
        page->passwordInput()->clear();
        QTest::keyClicks(page->idInput(), id);
        QTest::keyClicks(page->passwordInput(), password);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    }

    test::TestHome m_home;
    sim::Services m_services;
    std::unique_ptr<LinkSource> m_links;
    std::unique_ptr<test::AppFixture> m_app;
    QStringList m_opened;
    QList<int> m_exitCodes;
};

QTEST_MAIN(TestScreens)
#include "test_screens.moc"
