#include <QTest>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/page/splash.h"
#include "app/routes/custom_router.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/title_bar.h"
#include "app/widgets/common/custom_text.h"
#include "platform/task.h"
#include "support/app_fixture.h"

using namespace velk;
using Answer = test::DialogAnswerer::Answer;

namespace {
CustomNavigator& nav()
{
    return CustomNavigator::instance();
}

QStringList routeNames(Navigator* navigator)
{
    QStringList names;
    for (const Route* route : navigator->routes()) {
        names.append(route->name());
    }
    return names;
}
} // namespace

class TestNavigation : public QObject {
    Q_OBJECT
private slots:
    void init() { m_app = std::make_unique<test::AppFixture>(); }
    void cleanup() { m_app.reset(); }

    void startsOnTheSplashScreen()
    {
        QVERIFY(qobject_cast<SplashPage*>(customRoutes().value(QStringLiteral("/"))()));
        startTask(nav().replace(QStringLiteral("/app/splash")));
        auto* splash = qobject_cast<SplashPage*>(m_app->navigator()->top()->widget());
        QVERIFY(splash);
        QCOMPARE(routeNames(m_app->navigator()), QStringList{QStringLiteral("/app/splash")});
        QVERIFY(splash->busyView()->isVisibleTo(m_app->root));
    }

    void splashWithoutALinkGoesToTheLogin()
    {
        m_app.reset();
        m_app = std::make_unique<test::AppFixture>(Locale{QStringLiteral("en"), QString()}, false);
        QTRY_COMPARE(routeNames(m_app->navigator()), QStringList{QStringLiteral("/app/login")});
        QVERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
    }

    void isCurrentRouteFirst()
    {
        QVERIFY(test::waitFor(nav().isCurrentRouteFirst(nav().getContext())));
        QCOMPARE(m_app->navigator()->routes().size(), 1);

        auto dialog = CustomDialog::show(nav().getContext(), QStringLiteral("?"), DialogType::alert);
        QVERIFY(!test::waitFor(nav().isCurrentRouteFirst(nav().getContext())));
        QCOMPARE(m_app->navigator()->routes().size(), 2); // the dialog is still open
        m_app->answerer->answerOpen(Answer::confirm);
        QVERIFY(test::waitFor(std::move(dialog)));
        QVERIFY(test::waitFor(nav().isCurrentRouteFirst(m_app->navigator()->top()->widget())));
    }

    void popAllAndPushLeavesOneRoute()
    {
        startTask(nav().replace(QStringLiteral("/app/main")));
        auto dialog = CustomDialog::show(nav().getContext(), QStringLiteral("?"), DialogType::confirm);
        QCOMPARE(m_app->navigator()->routes().size(), 2);

        startTask(nav().popAllAndPush(QStringLiteral("/app/login")));
        QCOMPARE(routeNames(m_app->navigator()), QStringList{QStringLiteral("/app/login")});
        QVERIFY(qobject_cast<LoginPage*>(m_app->navigator()->top()->widget()));
        // A dialog taken away by navigation answers false to whoever waits for it.
        QCOMPARE(test::waitFor(std::move(dialog)), false);
        QTRY_VERIFY(m_app->navigator()->findChildren<LauncherMainPage*>().isEmpty());
    }

    void moveToReplacesOrPopsAll()
    {
        test::waitFor(nav().moveTo(QStringLiteral("/app/login")));
        QCOMPARE(routeNames(m_app->navigator()), QStringList{QStringLiteral("/app/login")});
        auto dialog = CustomDialog::show(nav().getContext(), QStringLiteral("?"), DialogType::alert);
        test::waitFor(nav().moveTo(QStringLiteral("/app/main")));
        QCOMPARE(routeNames(m_app->navigator()), QStringList{QStringLiteral("/app/main")});
        QCOMPARE(test::waitFor(std::move(dialog)), false);
    }

    void replaceCompletesWhenItsRouteIsRemoved()
    {
        auto login = nav().replace(QStringLiteral("/app/login"));
        QTest::qWait(10);
        QVERIFY(!login.isReady());
        startTask(nav().replace(QStringLiteral("/app/main")));
        test::waitFor(std::move(login));
        QCOMPARE(routeNames(m_app->navigator()), QStringList{QStringLiteral("/app/main")});
    }

    void unknownRouteFails()
    {
        const QStringList before = routeNames(m_app->navigator());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 test::waitFor(nav().replace(QStringLiteral("/app/nowhere"))));
        QCOMPARE(routeNames(m_app->navigator()), before);
    }

    void titleBarShowsTheVersionWithoutBuild()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.7+12"));
        test::waitFor(m_app->root->initVersion());
        QCOMPARE(m_app->root->versionText(), QStringLiteral("1.0.7"));
        QCOMPARE(m_app->root->titleBar()->versionText()->text(), QStringLiteral("VER.1.0.7"));
    }

    void titleBarBeforeTheVersionIsKnown()
    {
        HostWindow window;
        TitleBar bar(&window, QString());
        QCOMPARE(bar.versionText()->text(), QStringLiteral("VER."));
    }

private:
    std::unique_ptr<test::AppFixture> m_app;
};

QTEST_MAIN(TestNavigation)
#include "test_navigation.moc"
