#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/login_link.h"
#include "app/module/sentry_client.h"
#include "app/page/launcher_main.h"
#include "app/routes/navigator.h"
#include "app/widgets/progress_bar.h"
#include "platform/link_source.h"
#include "platform/shell.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/current_install.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using test::filesBelow;
using Answer = test::DialogAnswerer::Answer;

namespace {
const std::string kIpCheck = "/env/live/vuvoziroz_ad/api/launcher/chk/ip.do";
const QString kAllowList = QStringLiteral("/content/launcher/setting/velk-white-user.json");
} // namespace

class TestMainPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "8");
        shell::setUrlOpener([this](const QUrl& url) {
            m_opened.append(url.toString());
            return true;
        });
        // The launcher and the client are current: a new login goes straight on to a quiet main screen.
        test::standCurrent(m_services, m_install.path());
    }

    void init()
    {
        AuthModule::reset();
        AuthModule::setCurrentEnv(QStringLiteral("qa"));
        ClientPatchModule::reset();
        m_services.setIpAllowed(false);
        m_services.setAllowList({});
        m_services.clearRequests();
        m_opened.clear();
        m_services.faults().clear();
        m_links = std::make_unique<LinkSource>(std::nullopt);
        m_app = std::make_unique<test::AppFixture>();
        openMainPage();
    }

    void cleanup()
    {
        m_app.reset();
        m_links.reset();
        m_services.clearMaintenance("qa");
    }

    void maintenance_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("ipAllowed");
        QTest::addColumn<qint64>("uid");    // -1: none
        QTest::addColumn<qint64>("listed"); // uid on the allow-list, -1: none, -2: "null"
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("asked");

        QTest::newRow("no maintenance")
            << 0 << "" << false << qint64(7) << qint64(-1) << Answer::confirm << false << false;
        QTest::newRow("closed, allowed by IP: told, then goes on")
            << 1 << "" << true << qint64(7) << qint64(-1) << Answer::confirm << false << true;
        QTest::newRow("closed, not allowed")
            << 1 << "" << false << qint64(7) << qint64(-1) << Answer::confirm << true << true;
        QTest::newRow("closed, allowed by user id")
            << 1 << "" << false << qint64(7) << qint64(7) << Answer::confirm << false << true;
        QTest::newRow("closed, no user id, \"null\" allowed")
            << 1 << "" << false << qint64(-1) << qint64(-2) << Answer::confirm << false << true;
        QTest::newRow("closed, no user id, not listed")
            << 1 << "" << false << qint64(-1) << qint64(7) << Answer::confirm << true << true;
        QTest::newRow("closed, someone else allowed")
            << 1 << "" << false << qint64(7) << qint64(8) << Answer::confirm << true << true;
        QTest::newRow("notice opened") << 1 << "https://notice.example/1" << false << qint64(7) << qint64(-1)
                                       << Answer::confirm << true << true;
        QTest::newRow("notice not opened") << 1 << "https://notice.example/1" << false << qint64(7)
                                           << qint64(-1) << Answer::cancel << true << true;
        QTest::newRow("allowed, but chose the notice") << 1 << "https://notice.example/1" << true << qint64(7)
                                                       << qint64(-1) << Answer::confirm << true << true;
    }
    void maintenance()
    {
        QFETCH(int, state);
        QFETCH(QString, notice);
        QFETCH(bool, ipAllowed);
        QFETCH(qint64, uid);
        QFETCH(qint64, listed);
        QFETCH(Answer, answer);
        QFETCH(bool, blocked);
        QFETCH(bool, asked);
        m_services.setMaintenance("qa", sim::Maintenance{state, notice.toStdString()});
        m_services.setIpAllowed(ipAllowed);
        sim::AllowList allowList;
        if (listed >= 0) {
            allowList.uids.push_back(listed);
        } else if (listed == -2) {
            allowList.texts.push_back("null");
        }
        m_services.setAllowList(allowList);
        AuthModule::setUid(uid >= 0 ? std::optional(uid) : std::nullopt);

        m_app->answerer->answerNext(answer);
        QCOMPARE(test::waitFor(m_page->isInspectState()), blocked);

        QCOMPARE(m_page->maintenanceInfo().has_value(), true);
        QCOMPARE(m_app->answerer->messages(),
                 asked ? QStringList{Messages::text("stateInspect")} : QStringList());
        QCOMPARE(m_services.requestsTo(kIpCheck).size(), state == 1 ? 1u : 0u);
        QCOMPARE(m_opened,
                 notice.isEmpty() || answer != Answer::confirm ? QStringList() : QStringList{notice});
        if (asked) {
            const DialogRequest& request = m_app->answerer->requests().first();
            QCOMPARE(request.type, notice.isEmpty() ? DialogType::alert : DialogType::confirm);
            QVERIFY(request.options.showIcon);
            QCOMPARE(request.options.reverseButtonColor, !notice.isEmpty());
            QCOMPARE(request.options.confirmButton,
                     std::optional(Messages::text(notice.isEmpty() ? "confirmButton" : "noticeButton")));
        }
    }

    void silentCheckAsksNothing()
    {
        m_services.setMaintenance("qa", sim::Maintenance{1, "https://notice.example/1"});
        QVERIFY(test::waitFor(m_page->isInspectState(true)));
        QVERIFY(m_app->answerer->messages().isEmpty());
        QCOMPARE(m_page->maintenanceInfo()->value(QStringLiteral("state")).toInt(), 1);
    }

    void withoutMaintenanceEntry()
    {
        m_services.clearMaintenance("qa");
        QVERIFY(!test::waitFor(m_page->isInspectState()));
        QVERIFY(!m_page->maintenanceInfo());
        QVERIFY(m_app->answerer->messages().isEmpty());
        QVERIFY(m_services.requestsTo(kIpCheck).empty());
    }

    // One failed fetch, one report: the request reports its failure, the check adds none.
    void failedCheckIsReportedOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("allow-list not found") << kAllowList << 404;
        QTest::newRow("allow-list server error") << kAllowList << 500;
        QTest::newRow("IP check server error") << QString::fromStdString(kIpCheck) << 500;
    }
    void failedCheckIsReportedOnce()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        m_services.setMaintenance("qa", sim::Maintenance{1, ""});
        test::waitFor(SentryClient::instance().flush());
        m_services.clearEnvelopes();
        m_services.faults().setStatus(path.toStdString(), status);

        QVERIFY(test::waitFor(m_page->isInspectState(true)));
        test::waitFor(SentryClient::instance().flush());
        const QList<QJsonObject> reports = test::reportedEvents(m_services);
        QCOMPARE(reports.size(), 1);
        const QString text = test::reportText(reports.first());
        QVERIFY2(text.contains(QStringLiteral("statusCode : ") + QString::number(status)) &&
                     text.contains(path),
                 qPrintable(text));
    }

    void userInformation()
    {
        logIn("tester02");
        for (const sim::User& user : m_services.users()) {
            if (user.id == "tester02") {
                m_services.setBalance(user.baseWallet, "5000000000000000000");
            }
        }
        openMainPage();
        QVERIFY(m_page->userInfo());
        const QJsonObject mypage = m_page->userInfo()->value(QStringLiteral("mypage")).toObject();
        QCOMPARE(mypage.value(QStringLiteral("nickname")).toString(), QStringLiteral("Tester"));
        QCOMPARE(AuthModule::uid(), std::optional<qint64>(2048));
        QTRY_COMPARE(m_page->balance(), std::optional(QStringLiteral("5000000000000000000")));
    }

    // The launcher window goes into the tray while the main screen starts: the screen still
    // finishes its start-up, and its maintenance check still blocks a player who may not pass.
    void hiddenWindowDuringStartUp_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("maintenance refresh") << true;
        QTest::newRow("check before a client run") << false;
    }
    void hiddenWindowDuringStartUp()
    {
        QFETCH(bool, silent);
        logIn("tester02");
        m_page = new LauncherMainPage;
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/app/main"), Route::Kind::page, m_page));
        m_app->window->hide();
        QTRY_VERIFY(!m_page->isBusy());
        QVERIFY(m_page->userInfo());
        QCOMPARE(
            m_page->userInfo()->value(QStringLiteral("mypage")).toObject().value(QStringLiteral("nickname")),
            QJsonValue(QStringLiteral("Tester")));
        QTRY_VERIFY(m_page->progressBar() && m_page->progressBar()->controller()->downloadState() ==
                                                 RunController::DownloadState::completed);
        QVERIFY(!m_app->window->isVisible());

        m_services.setMaintenance("qa", sim::Maintenance{1, ""});
        if (!silent) {
            m_app->answerer->answerNext(Answer::confirm);
        }
        QVERIFY(test::waitFor(m_page->isInspectState(silent)));
        QCOMPARE(m_page->maintenanceInfo()->value(QStringLiteral("state")).toInt(), 1);
        QCOMPARE(m_app->answerer->messages(),
                 silent ? QStringList() : QStringList{Messages::text("stateInspect")});
    }

    void expiredSession_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("FL1") << "FL1";
        QTest::newRow("E01") << "E01";
        QTest::newRow("F01") << "F01";
    }
    void expiredSession()
    {
        QFETCH(QString, code);
        logIn("tester02");
        m_services.faults().setUserInfoCode(code.toStdString());
        m_app->answerer->answerNext(test::DialogAnswerer::Answer::confirm);
        m_page = new LauncherMainPage;
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/app/main"), Route::Kind::page, m_page));
        QTRY_COMPARE(m_app->navigator()->top()->name(), QStringLiteral("/app/login"));
        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("expiredLogin")});
        QVERIFY(!AuthModule::isLoggedIn());
    }

    void loginLinkOnTheMainScreen()
    {
        // Not a login link: nothing changes.
        m_links->deliver(QStringLiteral("velklauncher://open?token=1"));
        QTest::qWait(50);
        QCOMPARE(m_app->navigator()->top()->widget(), m_page);
        QVERIFY(!m_page->isBusy());

        // Missing parameters: the session stays, the player is told.
        m_app->answerer->answerNext(test::DialogAnswerer::Answer::confirm);
        m_links->deliver(QStringLiteral("velklauncher://auth?token=1&env=qa"));
        QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("failedChangeLogin")});
        QVERIFY(!AuthModule::isLoggedIn());
        // Reported with the query, never its secrets, and with the stack trace.
        test::waitFor(SentryClient::instance().flush());
        const QList<QJsonObject> reports = test::reportsContaining(m_services, QStringLiteral(" / query : "));
        QCOMPARE(reports.size(), 1);
        QVERIFY(test::reportText(reports.first()).endsWith(QStringLiteral(" / query : {token: , env: qa}")));
        QVERIFY(!test::reportStack(reports.first()).isEmpty());

        // A login link: a fresh main screen for the new session.
        m_links->deliver(QString::fromStdString(m_services.issueLoginLink("qa", "tester02")));
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()) &&
                    m_app->navigator()->top()->widget() != m_page);
        QVERIFY(AuthModule::isLoggedIn());
        QVERIFY(!AuthModule::token().isEmpty());
    }

    // The environment names the install folder (<base>_<env>): a link whose environment is not one
    // of the known names is refused as a bad link, before the session, the saved folder or the
    // disk change.
    void loginLinkEnvironment_data()
    {
        QTest::addColumn<QString>("environment"); // as it stands in the link
        QTest::addColumn<bool>("taken");
        QTest::newRow("leaves the install folder") << "qa/../../escaped" << false;
        QTest::newRow("parent folder") << "../x" << false;
        QTest::newRow("other case") << "QA" << false;
        QTest::newRow("encoded slash") << "qa%2F.." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a known one") << "qa" << true;
    }
    void loginLinkEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(bool, taken);
        const std::optional<QString> savedFolder = AppInstance::downloadPath();
        const QStringList disk = filesBelow(m_install.path());
        QString link = QString::fromStdString(m_services.issueLoginLink("qa", "tester02"));
        QVERIFY(link.endsWith(QStringLiteral("&env=qa")));
        link.chop(2);
        link += environment;
        m_services.clearRequests();
        if (!taken) {
            m_app->answerer->answerNext(Answer::confirm);
        }
        m_links->deliver(link);
        if (taken) {
            QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()) &&
                        m_app->navigator()->top()->widget() != m_page);
            QVERIFY(AuthModule::isLoggedIn());
            QCOMPARE(AuthModule::currentEnv(), QStringLiteral("qa"));
            return;
        }
        QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("failedChangeLogin")});
        QTRY_VERIFY(!m_app->answerer->openDialog());
        QCOMPARE(m_app->navigator()->top()->widget(), m_page);
        QVERIFY(!AuthModule::isLoggedIn());
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("qa"));
        QCOMPARE(AppInstance::downloadPath(), savedFolder);
        QCOMPARE(filesBelow(m_install.path()), disk);
        // Nothing went out to the services but the error report.
        test::waitFor(SentryClient::instance().flush());
        for (const sim::RequestRecord& request : m_services.requests()) {
            QVERIFY2(request.path.ends_with("/envelope/"), request.path.c_str());
        }
    }

private:
    test::TestHome m_home;
    QTemporaryDir m_install;
    sim::Services m_services;
    std::unique_ptr<test::AppFixture> m_app;
    LauncherMainPage* m_page = nullptr;
    QStringList m_opened;
    std::unique_ptr<LinkSource> m_links;

    void openMainPage()
    {
        m_page = new LauncherMainPage;
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/app/main"), Route::Kind::page, m_page));
        QTRY_VERIFY(m_page->progressBar() && m_page->progressBar()->controller()->downloadState() ==
                                                 RunController::DownloadState::completed);
        QVERIFY(m_app->answerer->messages().isEmpty());
        m_services.clearRequests();
    }

    void logIn(const char* userId)
    {
        const LoginLink link =
            LoginLink::parse(QString::fromStdString(m_services.issueLoginLink("qa", userId)));
        AuthModule::setCurrentEnv(link.environment);
        AuthModule::setAccessKey(link.accessKey);
    }
};

QTEST_MAIN(TestMainPage)
#include "test_main_page.moc"
