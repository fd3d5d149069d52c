#include <algorithm>
#include <tuple>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/i18n/localizations.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/sentry_client.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/widgets/card_banner.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/content_layout.h"
#include "app/widgets/friends.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/progress_bar.h"
#include "app/widgets/start_button.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;

Q_DECLARE_METATYPE(QAccessible::Role)
Q_DECLARE_METATYPE(velk::DialogType)

namespace {

struct Announcement {
    QAccessible::Event type;
    QObject* object;
    QVariant value;
};

QList<Announcement> g_announcements;

void record(QAccessibleEvent* event)
{
    QVariant value;
    if (event->type() == QAccessible::ValueChanged) {
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    }
    g_announcements.append({event->type(), event->object(), value});
}

QAccessibleInterface* accessible(QWidget* widget)
{
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

void loadLanguage(const QString& language)
{
    test::waitFor(AppLocalizations::load(Locale{language, QString()}));
}

// A control's object name, role, and English and Korean names.
using ControlRow = std::tuple<const char*, QAccessible::Role, const char*, const char*>;

// The columns language, control, role and name, a language's rows one after the other: they share
// one screen.
void addControlRows(const QList<ControlRow>& rows)
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    for (const auto& [control, role, english, korean] : rows) {
        QTest::addRow("en %s", control) << "en" << control << role << QString::fromUtf8(english);
    }
    for (const auto& [control, role, english, korean] : rows) {
        QTest::addRow("ko %s", control) << "ko" << control << role << QString::fromUtf8(korean);
    }
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "12");
        shell::setUrlOpener([this](const QUrl& url) {
            m_opened.append(url.toString());
            return true;
        });
        // An installed, current client: the main screen's own check ends quietly.
        test::waitFor(AppInstance::setDownloadPath(m_install.path() + QStringLiteral("/velk_world")));
        test::writeFile(m_install.path() + QStringLiteral("/velk_world/client_1.0.0.txt"), "list");
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
        sim::PatchInfo info;
        info.launcher = sim::PatchEntry{"http://127.0.0.1:1/x", "1.0.0+1"};
        info.client = sim::PatchEntry{m_services.baseUrl() + "/lists/none.txt", "1.0.0"};
        m_services.setPatchInfo("live", info);
        m_services.addUser(sim::User{"player03", "Secret#123", 3003, "Reader", "0xabc"});
        m_services.setBanners(m_services.defaultBanners());
        accessibility::install();
        accessibility::setListener(record);
    }

    void init()
    {
        m_opened.clear();
        g_announcements.clear();
    }

    void cleanupTestCase()
    {
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
    }

    void throttle_data()
    {
        QTest::addColumn<QList<int>>("percents"); // -1: no figure
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QList<bool>>("passes");
        QTest::newRow("first figure") << QList<int>{3} << QList<int>{0} << QList<bool>{true};
        QTest::newRow("small steps within a second held")
            << QList<int>{3, 4, 5, 6} << QList<int>{0, 100, 200, 999}
            << QList<bool>{true, false, false, false};
        QTest::newRow("a small step a second later")
            << QList<int>{3, 4, 5} << QList<int>{0, 100, 1000} << QList<bool>{true, false, true};
        QTest::newRow("ten points at once")
            << QList<int>{3, 13, 14, 24} << QList<int>{0, 10, 20, 30} << QList<bool>{true, true, false, true};
        QTest::newRow("reaching 100") << QList<int>{95, 100} << QList<int>{0, 10} << QList<bool>{true, true};
        QTest::newRow("same figure never twice")
            << QList<int>{50, 50} << QList<int>{0, 5000} << QList<bool>{true, false};
        QTest::newRow("a figure after none is news")
            << QList<int>{50, -1, 51} << QList<int>{0, 10, 20} << QList<bool>{true, false, true};
        QTest::newRow("ten points back")
            << QList<int>{50, 40} << QList<int>{0, 10} << QList<bool>{true, true};
        QTest::newRow("held steps add up to ten") << QList<int>{10, 15, 19, 20} << QList<int>{0, 10, 20, 30}
                                                  << QList<bool>{true, false, false, true};
    }
    void throttle()
    {
        QFETCH(QList<int>, percents);
        QFETCH(QList<int>, times);
        QFETCH(QList<bool>, passes);
        accessibility::AnnounceThrottle throttle;
        for (qsizetype i = 0; i < percents.size(); ++i) {
            const std::optional<int> percent =
                percents[i] < 0 ? std::nullopt : std::optional<int>(percents[i]);
            QVERIFY2(throttle.pass(percent, times[i]) == passes[i], qPrintable(QString::number(i)));
        }
    }

    void nameFollowsTheLanguage()
    {
        CustomButton button(ButtonType::widget, ButtonOptions{.width = 32, .height = 32});
        accessibility::setNameKey(&button, "a11yClose");
        loadLanguage(QStringLiteral("en"));
        QAccessibleInterface* iface = accessible(&button);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Close"));
        loadLanguage(QStringLiteral("ko"));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("닫기"));
    }

    void dialogIsAnnounced_data()
    {
        QTest::addColumn<DialogType>("type");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::newRow("alert") << DialogType::alert << QAccessible::AlertMessage;
        QTest::newRow("question") << DialogType::confirm << QAccessible::Dialog;
    }
    void dialogIsAnnounced()
    {
        QFETCH(DialogType, type);
        QFETCH(QAccessible::Role, role);
        m_app = std::make_unique<test::AppFixture>();
        const QString message = QStringLiteral("Login session expired.\nPlease log in again.");
        auto pending = CustomDialog::show(m_app->navigator(), message, type);
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QVERIFY(std::any_of(g_announcements.begin(), g_announcements.end(), [view](const Announcement& a) {
            return a.type == QAccessible::Alert && a.object == view;
        }));
        QAccessibleInterface* iface = accessible(view);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), message);
        QCOMPARE(iface->text(QAccessible::Description), message);
        // Enter on the focused confirm button answers it.
        QVERIFY(view->confirmButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(test::waitFor(std::move(pending)));
    }

    void escapeDismissesOnlyWhatAClickOutsideWould_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::newRow("dismissible") << true;
        QTest::newRow("not dismissible") << false;
    }
    void escapeDismissesOnlyWhatAClickOutsideWould()
    {
        QFETCH(bool, dismissible);
        m_app = std::make_unique<test::AppFixture>();
        auto pending = CustomDialog::show(m_app->navigator(), QStringLiteral("Paused."), DialogType::alert,
                                          DialogOptions().dismissible(dismissible));
        QTRY_VERIFY(m_app->answerer->openDialog());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::qWait(20);
        QCOMPARE(pending.isReady(), dismissible);
        if (!dismissible) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        }
        QCOMPARE(test::waitFor(std::move(pending)), !dismissible);
    }

    void keyboardOnlyLogin_data()
    {
        QTest::addColumn<int>("tabsAfterPassword");
        QTest::addColumn<int>("key");
        QTest::newRow("enter in the password field") << 0 << int(Qt::Key_Return);
        QTest::newRow("space on log in") << 1 << int(Qt::Key_Space);
        QTest::newRow("enter on log in") << 1 << int(Qt::Key_Return);
    }
    void keyboardOnlyLogin()
    {
        QFETCH(int, tabsAfterPassword);
        QFETCH(int, key);
        LoginPage* page = showLogin(QStringLiteral("en"));
        QCOMPARE(QApplication::focusWidget(), page->idInput());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("player03"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), page->passwordInput());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Secret#123"));
        for (int i = 0; i < tabsAfterPassword; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The selector is hidden for players: Tab goes from the password straight to Log In.
        if (tabsAfterPassword > 0) {
            QCOMPARE(QApplication::focusWidget(), page->loginButton());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTRY_VERIFY(qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget()));
        QVERIFY(AuthModule::isLoggedIn());
        QCOMPARE(AuthModule::currentEnv(), QStringLiteral("live"));
    }

    void loginTabOrder_data()
    {
        QTest::addColumn<bool>("tester");
        QTest::addColumn<QStringList>("order");
        const QStringList after{"loginButton",  "signUpButton",   "findAccountButton", "metamaskButton",
                                "googleButton", "minimizeButton", "closeButton"};
        QTest::newRow("player") << false << QStringList{"idInput", "passwordInput"} + after;
        // Testers also choose the environment: after the fields, although it stands above them.
        QTest::newRow("tester") << true
                                << QStringList{"idInput", "passwordInput", "environmentSelector"} + after;
    }
    void loginTabOrder()
    {
        QFETCH(bool, tester);
        QFETCH(QStringList, order);
        m_services.setIpAllowed(tester);
        LoginPage* page = showLogin(QStringLiteral("en"));
        m_services.setIpAllowed(false);
        QTRY_COMPARE(page->selector()->isVisible(), tester);
        QStringList seen;
        for (qsizetype i = 0; i < order.size(); ++i) {
            seen << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(seen, order);
        QCOMPARE(QApplication::focusWidget(), page->idInput());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("closeButton"));
    }

    void loginControls_data()
    {
        addControlRows({
            {"idInput", QAccessible::EditableText, "ID", "아이디"},
            {"passwordInput", QAccessible::EditableText, "Password", "비밀번호"},
            {"environmentSelector", QAccessible::ComboBox, "Environment", "서버 환경"},
            {"loginButton", QAccessible::PushButton, "Log In", "로그인"},
            {"signUpButton", QAccessible::PushButton, "Sign Up", "회원가입"},
            {"metamaskButton", QAccessible::PushButton, "Log in with a wallet", "지갑으로 로그인"},
            {"googleButton", QAccessible::PushButton, "Log in with Google", "구글로 로그인"},
            {"minimizeButton", QAccessible::PushButton, "Minimise", "최소화"},
            {"closeButton", QAccessible::PushButton, "Close", "닫기"},
        });
    }
    void loginControls()
    {
        QFETCH(QString, language);
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        showLogin(language, true);
        QAccessibleInterface* iface = accessible(m_app->window->findChild<QWidget*>(control));
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QFETCH(QString, name);
        QCOMPARE(iface->text(QAccessible::Name), name);
        if (role == QAccessible::PushButton) {
            QVERIFY(
                iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        if (role == QAccessible::ComboBox) {
            QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("live"));
        }
    }

    void passwordIsNotReadOut()
    {
        LoginPage* page = showLogin(QStringLiteral("en"));
        QTest::keyClicks(page->passwordInput(), QStringLiteral("Secret#123"));
        QAccessibleInterface* iface = accessible(page->passwordInput());
        QVERIFY(iface->state().passwordEdit);
        QVERIFY(!iface->text(QAccessible::Value).contains(QStringLiteral("Secret")));
    }

    void mainControls_data()
    {
        addControlRows({
            {"mainButton", QAccessible::PushButton, "Run", "실행하기"},
            {"settingButton", QAccessible::PushButton, "Settings", "설정"},
            {"previousBanner", QAccessible::PushButton, "Previous banner", "이전 배너"},
            {"nextBanner", QAccessible::PushButton, "Next banner", "다음 배너"},
            {"bannerCarousel", QAccessible::List, "Main banners", "메인 배너"},
            {"cardBanner", QAccessible::List, "Banner cards", "배너 카드"},
            {"profile", QAccessible::Grouping, "Profile", "프로필"},
            {"progressTrack", QAccessible::ProgressBar, "Progress", "진행률"},
            {"minimizeButton", QAccessible::PushButton, "Minimise", "최소화"},
            {"closeButton", QAccessible::PushButton, "Close", "닫기"},
        });
    }
    void mainControls()
    {
        QFETCH(QString, language);
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        showMain(language);
        QAccessibleInterface* iface = accessible(m_app->window->findChild<QWidget*>(control));
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QFETCH(QString, name);
        QCOMPARE(iface->text(QAccessible::Name), name);
    }

    void mainValues_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("firstBanner");
        QTest::newRow("en") << "en"
                            << "Nickname Reader, balance "
                            << "Banner 1 of %1";
        QTest::newRow("ko") << "ko"
                            << "닉네임 Reader, 잔액 "
                            << "배너 %1개 중 1번째";
    }
    void mainValues()
    {
        QFETCH(QString, language);
        QFETCH(QString, profile);
        QFETCH(QString, firstBanner);
        LauncherMainPage* page = showMain(language);
        auto* friends = m_app->window->findChild<Friends*>();
        QAccessibleInterface* strip = accessible(friends->profileStrip());
        QCOMPARE(strip->text(QAccessible::Description), profile + friends->balanceLabel()->text());
        QAccessibleInterface* nickname = accessible(friends->nicknameLabel());
        QCOMPARE(nickname->role(), QAccessible::StaticText);
        QCOMPARE(nickname->text(QAccessible::Name), QStringLiteral("Reader"));
        QCOMPARE(nickname->text(QAccessible::Description), Messages::text("a11yNickname"));

        // The start button's name is its label of the moment.
        QAccessibleInterface* start = accessible(page->progressBar()->startButton()->mainButton());
        page->progressBar()->startButton()->setLabel(Messages::text("pauseButton"));
        QCOMPARE(start->text(QAccessible::Name), Messages::text("pauseButton"));
        page->progressBar()->startButton()->setLabel(Messages::text("startButton"));
        QCOMPARE(start->text(QAccessible::Name), Messages::text("startButton"));

        // No figure while nothing runs: the bar reads 0 of 0..100.
        QAccessibleValueInterface* value = accessible(page->progressBar()->bar())->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 0);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);

        BannerCarousel* carousel = m_app->window->findChild<ImageBanner*>()->carousel();
        QAccessibleInterface* list = accessible(carousel);
        QAccessibleInterface* first = accessible(carousel->pages().first());
        QCOMPARE(first->role(), QAccessible::ListItem);
        QCOMPARE(first->text(QAccessible::Name), firstBanner.arg(carousel->count()));
        QVERIFY(first->state().selected);
        QVERIFY(list->indexOfChild(first) >= 0);

        CardBanner* cards = m_app->window->findChild<CardBanner*>();
        QVERIFY(!cards->cards().isEmpty());
        QAccessibleInterface* card = accessible(cards->cards().first());
        QCOMPARE(card->role(), QAccessible::ListItem);
        QCOMPARE(card->text(QAccessible::Name), cards->cards().first()->title()->text());
        QVERIFY(!card->text(QAccessible::Name).isEmpty());
    }

    void mainTabOrder()
    {
        LauncherMainPage* page = showMain(QStringLiteral("en"), false);
        StartButton* start = page->progressBar()->startButton();
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("mainButton"));
        QStringList expected{"mainButton", "settingButton", "previousBanner", "bannerCarousel", "nextBanner"};
        for (qsizetype i = 0; i < m_app->window->findChild<CardBanner*>()->cards().size(); ++i) {
            expected << QStringLiteral("bannerCard");
        }
        expected << "profile"
                 << "minimizeButton"
                 << "closeButton";
        QStringList seen;
        QVERIFY(!start->mainButton()->isFocusShown());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            seen << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Each button the keyboard reaches shows it.
            if (auto* button = qobject_cast<CustomButton*>(QApplication::focusWidget())) {
                QVERIFY2(button->isFocusShown(), qPrintable(button->objectName()));
            }
        }
        QCOMPARE(seen, expected);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("mainButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("closeButton"));
    }

    void carouselAndCardsByKeyboard()
    {
        showMain(QStringLiteral("en"), false);
        ImageBanner* banners = m_app->window->findChild<ImageBanner*>();
        banners->setTiming(std::chrono::milliseconds(60000), std::chrono::milliseconds(20));
        BannerCarousel* carousel = banners->carousel();
        QVERIFY(carousel->count() > 1);
        carousel->setFocus(Qt::TabFocusReason);
        QVERIFY(!carousel->isAutoPlaying());
        QTest::keyClick(carousel, Qt::Key_Right);
        QTRY_COMPARE(banners->currentIndex(), 1);
        QTest::keyClick(carousel, Qt::Key_Left);
        QTest::keyClick(carousel, Qt::Key_Left);
        QTRY_COMPARE(banners->currentIndex(), carousel->count() - 1);
        QTRY_VERIFY(!carousel->isSliding());
        QTest::keyClick(carousel, Qt::Key_Return);
        QCOMPARE(m_opened, QStringList{*banner::textOf(banners->shownBanners().last(), "linkUrl")});

        BannerCard* card = m_app->window->findChild<CardBanner*>()->cards().first();
        card->setFocus(Qt::TabFocusReason);
        QVERIFY(carousel->isAutoPlaying());
        QTest::keyClick(card, Qt::Key_Space);
        QCOMPARE(m_opened.last(), *banner::textOf(card->banner(), "linkUrl"));
    }

    // Whatever else sets the pages going again, they stand while the keyboard is on them, and move
    // on once it leaves.
    void carouselStandsWhileTheKeyboardIsOnIt_data()
    {
        QTest::addColumn<QString>("disturbance");
        QTest::newRow("maintenance ends, another list") << "maintenance";
        QTest::newRow("pressed and let go") << "press";
        QTest::newRow("new timing") << "timing";
    }
    void carouselStandsWhileTheKeyboardIsOnIt()
    {
        QFETCH(QString, disturbance);
        showMain(QStringLiteral("en"));
        ImageBanner* banners = m_app->window->findChild<ImageBanner*>();
        BannerCarousel* carousel = banners->carousel();
        QVERIFY(carousel->count() > 1);
        banners->previousButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), carousel);
        QVERIFY(!carousel->isAutoPlaying());
        if (disturbance == QLatin1String("maintenance")) {
            auto* layout = m_app->window->findChild<ContentLayout*>();
            layout->setMaintenance(QJsonObject{{"state", 1}, {"notice", ""}});
            QCOMPARE(carousel->count(), 1);
            layout->setMaintenance(QJsonObject{{"state", 0}, {"notice", ""}});
            QVERIFY(carousel->count() > 1);
        } else if (disturbance == QLatin1String("press")) {
            QTest::mousePress(carousel, Qt::LeftButton, {}, carousel->rect().center());
            QTest::mouseRelease(carousel, Qt::LeftButton, {}, carousel->rect().center());
        } else {
            banners->setTiming(std::chrono::milliseconds(2000), std::chrono::milliseconds(20));
        }
        QVERIFY(carousel->hasFocus());
        QVERIFY(!carousel->isAutoPlaying());
        QTest::keyClick(carousel, Qt::Key_Tab);
        QVERIFY(!carousel->hasFocus());
        QVERIFY(carousel->isAutoPlaying());
    }

    void settingsMenuByKeyboard()
    {
        LauncherMainPage* page = showMain(QStringLiteral("en"), false);
        StartButton* start = page->progressBar()->startButton();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), start->settingButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(start->isMenuOpen());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("downloadSettings"));
        QAccessibleInterface* entry = accessible(QApplication::focusWidget());
        QCOMPARE(entry->role(), QAccessible::MenuItem);
        QCOMPARE(entry->text(QAccessible::Name), QStringLiteral("Download settings"));
        QCOMPARE(accessible(start->menu())->role(), QAccessible::PopupMenu);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        }
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("showVersion"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!start->isMenuOpen());
        QTRY_VERIFY(m_app->answerer->openDialog());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!m_app->answerer->openDialog());

        start->settingButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(start->isMenuOpen());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!start->isMenuOpen());
        QCOMPARE(QApplication::focusWidget(), start->settingButton());
    }

private:
    LoginPage* showLogin(const QString& language, bool reuse = false)
    {
        if (reuse && m_app && m_language == language && m_login) {
            return m_login;
        }
        AuthModule::reset();
        ClientPatchModule::reset();
        test::resetServices(m_services);
        m_app.reset();
        m_login = nullptr;
        m_main = nullptr;
        m_app = std::make_unique<test::AppFixture>(Locale{language, QString()});
        m_language = language;
        if (!QTest::qWaitFor([language] {
                return Messages::text("loginButton") == (language == QLatin1String("en")
                                                             ? QStringLiteral("Log In")
                                                             : QStringLiteral("로그인"));
            })) {
            qFatal("the language did not load");
        }
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")));
        auto* page = qobject_cast<LoginPage*>(m_app->navigator()->top()->widget());
        if (!page || !QTest::qWaitFor([page] { return !page->isBusy(); })) {
            qFatal("the login form did not show");
        }
        m_login = page;
        return page;
    }

    // The main screen reached by keyboard, its client checked and the player's profile in place.
    LauncherMainPage* showMain(const QString& language, bool reuse = true)
    {
        if (reuse && m_app && m_language == language && m_main) {
            return m_main;
        }
        LoginPage* login = showLogin(language);
        QTest::keyClicks(login->idInput(), QStringLiteral("player03"));
        QTest::keyClicks(login->passwordInput(), QStringLiteral("Secret#123"));
        QTest::keyClick(login->passwordInput(), Qt::Key_Return);
        m_login = nullptr;
        LauncherMainPage* page = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                page = qobject_cast<LauncherMainPage*>(m_app->navigator()->top()->widget());
                return page && !page->isBusy() && page->progressBar() &&
                       page->progressBar()->controller()->downloadState() ==
                           RunController::DownloadState::completed &&
                       m_app->window->findChild<Friends*>()->nicknameLabel()->text() ==
                           QLatin1String("Reader") &&
                       !m_app->window->findChild<CardBanner*>()->cards().isEmpty();
            },
            15000);
        if (!shown) {
            qFatal("the main screen did not show");
        }
        m_main = page;
        return page;
    }

    test::TestHome m_home;
    QTemporaryDir m_install;
    sim::Services m_services;
    std::unique_ptr<test::AppFixture> m_app;
    QString m_language;
    LoginPage* m_login = nullptr;
    LauncherMainPage* m_main = nullptr;
    QStringList m_opened;
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
