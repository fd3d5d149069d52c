#include <algorithm>
#include <tuple>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/i18n/localizations.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/download_settings.h"
#include "app/module/sentry_client.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/widgets/accessible_widgets.h"
#include "app/widgets/card_banner.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/content_layout.h"
#include "app/widgets/download_settings_dialog.h"
#include "app/widgets/folder_input.h"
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
        // A proxy a test chose would keep the next screens from their services.
        DownloadSettingsModule::reset();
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
        showLogin(language, true);
        verifyControl();
    }

    void passwordIsNotReadOut_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("login") << QString();
        QTest::newRow("proxy") << "settings";
    }
    void passwordIsNotReadOut()
    {
        QFETCH(QString, dialog);
        QLineEdit* password = nullptr;
        if (dialog.isEmpty()) {
            password = showLogin(QStringLiteral("en"))->passwordInput();
        } else {
            showMain(QStringLiteral("en"));
            DownloadSettings settings;
            settings.proxy.kind = ProxySetting::Kind::http;
            DownloadSettingsModule::use(settings);
            DialogView* view = openDialog(dialog);
            DownloadSettingsModule::reset();
            QVERIFY(view);
            password = view->findChild<DownloadSettingsForm*>()->passwordInput();
        }
        QVERIFY(password->isEnabled());
        password->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(password, QStringLiteral("Secret#123"));
        QAccessibleInterface* iface = accessible(password);
        QVERIFY(iface->state().passwordEdit);
        QVERIFY(!iface->text(QAccessible::Value).contains(QStringLiteral("Secret")));
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QVERIFY(!text->text(0, text->characterCount()).contains(QStringLiteral("Secret")));
        closeDialog();
    }

    // The install-folder question and the download settings, every input in both languages: its
    // role, its name, and what it holds.
    void dialogControls_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        const QString installed = m_install.path() + QStringLiteral("/velk_world");
        // Dialog, control, role, English and Korean names and values.
        using Row = std::tuple<const char*, const char*, QAccessible::Role, const char*, const char*, QString,
                               QString>;
        const QList<Row> rows{
            {"folder", "folderButton", QAccessible::PushButton, "Install folder", "설치 폴더", installed,
             installed},
            {"settings", "limitInput", QAccessible::EditableText, "Speed limit in megabytes per second",
             "속도 제한 (초당 메가바이트)", "2.5", "2.5"},
            {"settings", "jobsInput", QAccessible::ComboBox, "Parallel downloads", "동시 다운로드", "3", "3"},
            {"settings", "proxyKindInput", QAccessible::ComboBox, "Proxy type", "프록시 종류", "System proxy",
             "시스템 프록시"},
            {"settings", "hostInput", QAccessible::EditableText, "Proxy host", "프록시 호스트",
             "proxy.example", "proxy.example"},
            {"settings", "portInput", QAccessible::EditableText, "Proxy port", "프록시 포트", "3128", "3128"},
            {"settings", "userInput", QAccessible::EditableText, "Proxy user", "프록시 사용자", "alice",
             "alice"},
            {"settings", "passwordInput", QAccessible::EditableText, "Proxy password", "프록시 비밀번호",
             "********", "********"},
        };
        for (const QString language : {"en", "ko"}) {
            for (const auto& [dialog, control, role, english, korean, englishValue, koreanValue] : rows) {
                const bool en = language == QLatin1String("en");
                QTest::addRow("%s %s", qPrintable(language), control)
                    << language << dialog << control << role << QString::fromUtf8(en ? english : korean)
                    << (en ? englishValue : koreanValue);
            }
        }
    }
    void dialogControls()
    {
        QFETCH(QString, language);
        QFETCH(QString, dialog);
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(QString, value);
        showMain(language);
        // A proxy the player no longer uses, its fields still filled in: every field has a value.
        DownloadSettings settings;
        settings.limit = 5 * 1024 * 1024 / 2;
        settings.jobs = 3;
        settings.proxy = ProxySetting{ProxySetting::Kind::system, QStringLiteral("proxy.example"), 3128,
                                      QStringLiteral("alice"), QStringLiteral("Hidden#4")};
        DownloadSettingsModule::use(settings);
        DialogView* view = openDialog(dialog);
        DownloadSettingsModule::reset();
        QVERIFY(view);
        QAccessibleInterface* iface = accessible(view->findChild<QWidget*>(control));
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Value), value);
        if (role == QAccessible::PushButton) {
            // Read on Linux, where a button's value is not.
            QCOMPARE(iface->text(QAccessible::Description), value);
            QVERIFY(
                iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        closeDialog();
    }

    // The keyboard starts where the player acts (a form in its first field, the question on its
    // answer), goes round the dialog's controls in the order they stand and never leaves it.
    void dialogTabOrder_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("explicitProxy");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("folder") << "folder" << false
                                << QStringList{"confirmButton", "cancelButton", "folderButton"};
        QTest::newRow("settings, system proxy")
            << "settings" << false
            << QStringList{"limitInput", "jobsInput", "proxyKindInput", "confirmButton", "cancelButton"};
        QTest::newRow("settings, own proxy")
            << "settings" << true
            << QStringList{"limitInput", "jobsInput",     "proxyKindInput", "hostInput",   "portInput",
                           "userInput",  "passwordInput", "confirmButton",  "cancelButton"};
    }
    void dialogTabOrder()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, explicitProxy);
        QFETCH(QStringList, order);
        showMain(QStringLiteral("en"));
        DownloadSettings settings;
        settings.proxy.kind = explicitProxy ? ProxySetting::Kind::http : ProxySetting::Kind::system;
        DownloadSettingsModule::use(settings);
        DialogView* view = openDialog(dialog);
        DownloadSettingsModule::reset();
        QVERIFY(view);
        QStringList seen;
        for (qsizetype i = 0; i < order.size(); ++i) {
            seen << QApplication::focusWidget()->objectName();
            QVERIFY(view->isAncestorOf(QApplication::focusWidget()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(seen, order);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.last());
        closeDialog();
    }

    // From the settings menu to stored settings without the pointer: type a limit, step through the
    // lists with the arrows, fill in the proxy and answer with Enter in a field, Space on Confirm
    // or Escape.
    void keyboardOnlyDownloadSettings_data()
    {
        QTest::addColumn<int>("tabsAfterPort");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("stored");
        QTest::newRow("enter in the port field") << 0 << int(Qt::Key_Return) << true;
        QTest::newRow("space on confirm") << 3 << int(Qt::Key_Space) << true;
        QTest::newRow("escape") << 0 << int(Qt::Key_Escape) << false;
    }
    void keyboardOnlyDownloadSettings()
    {
        QFETCH(int, tabsAfterPort);
        QFETCH(int, key);
        QFETCH(bool, stored);
        LauncherMainPage* page = showMain(QStringLiteral("en"));
        StartButton* start = page->progressBar()->startButton();
        start->settingButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The last entry, one up from the first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("downloadSettings"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(m_app->answerer->openDialog());
        auto* form = m_app->answerer->openDialog()->findChild<DownloadSettingsForm*>();

        QCOMPARE(QApplication::focusWidget(), form->limitInput());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1.5"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->proxyKindInput());
        // System, no proxy, then HTTP: its fields open for typing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(accessible(form->proxyKindInput())->text(QAccessible::Value), QStringLiteral("HTTP"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->hostInput());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("proxy.example"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("8080"));
        for (int i = 0; i < tabsAfterPort; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTRY_VERIFY(!m_app->answerer->openDialog());
        // The keyboard is back where it opened the menu from.
        QCOMPARE(QApplication::focusWidget(), start->settingButton());

        DownloadSettings expected;
        if (stored) {
            expected.limit = 3 * 1024 * 1024 / 2;
            expected.jobs = DownloadSettings::kDefaultJobs + 1;
            expected.proxy = ProxySetting{ProxySetting::Kind::http, QStringLiteral("proxy.example"), 8080,
                                          QString(), QString()};
        }
        QTRY_COMPARE(DownloadSettingsModule::current(), expected);
    }

    // A new folder from the picker, read out as the button's new value, and confirmed.
    void keyboardOnlyFolderChoice()
    {
        LauncherMainPage* page = showMain(QStringLiteral("en"));
        const QString before = ClientPatchModule::getBaseRoot();
        QTemporaryDir games;
        shell::setFolderPicker(
            [&games](QString) -> QCoro::Task<std::optional<QString>> { co_return games.path(); });
        QCoro::Task<bool> choosing = page->progressBar()->controller()->openDirectory(false, true);
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QCOMPARE(QApplication::focusWidget(), view->confirmButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        auto* folder = view->findChild<FolderInput*>();
        QCOMPARE(QApplication::focusWidget(), folder->pathButton());
        QVERIFY(folder->pathButton()->isFocusShown());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        const QString chosen = games.path() + QStringLiteral("/velk_world");
        QTRY_COMPARE(folder->base(), chosen);
        QAccessibleInterface* button = accessible(folder->pathButton());
        QCOMPARE(button->text(QAccessible::Value), folder->displayedPath());
        QVERIFY(folder->displayedPath().startsWith(chosen));
        QVERIFY(std::any_of(g_announcements.begin(), g_announcements.end(), [&](const Announcement& a) {
            return a.type == QAccessible::ValueChanged && a.object == folder->pathButton() &&
                   a.value == folder->displayedPath();
        }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        const bool confirmed = test::waitFor(std::move(choosing));
        const QString after = ClientPatchModule::getBaseRoot();
        shell::setFolderPicker({});
        test::waitFor(ClientPatchModule::setBaseRoot(before));
        QVERIFY(confirmed);
        QCOMPARE(after, chosen);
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
        showMain(language);
        verifyControl();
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
        banners->previousButton()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), carousel);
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

    // A control hidden under the focus (a screen giving way to its busy view) hands the focus on as
    // Tab would; the control that takes it shows no keyboard focus, and a carousel keeps moving.
    void focusHandedOnByAHiddenControlIsNotTheKeyboards_data()
    {
        QTest::addColumn<bool>("carousel");
        QTest::newRow("button") << false;
        QTest::newRow("carousel") << true;
    }
    void focusHandedOnByAHiddenControlIsNotTheKeyboards()
    {
        QFETCH(bool, carousel);
        m_app = std::make_unique<test::AppFixture>();
        m_main = nullptr;
        m_login = nullptr;
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        auto* focused =
            new CustomButton(ButtonType::gradient, ButtonOptions{.label = QStringLiteral("Log In")});
        auto* button = new CustomButton(ButtonType::gradient, ButtonOptions{.label = QStringLiteral("Run")});
        auto* pages = new BannerCarousel;
        pages->setPages({new QWidget, new QWidget}, 0, true);
        pages->setAutoPlay(true);
        layout->addWidget(focused);
        if (!carousel) {
            layout->addWidget(button);
        }
        // On the screen in both rows: a carousel nobody sees stands still.
        layout->addWidget(pages);
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/test/focus"), Route::Kind::page, page));
        QTRY_VERIFY(focused->isVisible());
        focused->setFocus(Qt::OtherFocusReason);

        focused->hide();
        QWidget* taker = carousel ? static_cast<QWidget*>(pages) : button;
        QCOMPARE(QApplication::focusWidget(), taker);
        QVERIFY(!button->isFocusShown());
        QVERIFY(pages->isAutoPlaying());

        // The keyboard's own Tab still shows.
        focused->show();
        focused->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(focused, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), taker);
        QCOMPARE(button->isFocusShown(), !carousel);
        QCOMPARE(pages->isAutoPlaying(), !carousel);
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
        banners->previousButton()->setFocus(Qt::OtherFocusReason);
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

    // A dialog that opens over the carousel read with the keyboard gives the focus back as it found
    // it when a key closes it: the pages keep still and show the focus. Closed with the pointer,
    // the player has left the keyboard and the pages move on.
    void focusComesBackFromADialogAsItWasTaken_data()
    {
        QTest::addColumn<QString>("closedWith");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Enter") << "enter" << true << true;
        QTest::newRow("Space") << "space" << true << true;
        QTest::newRow("Escape") << "escape" << true << false;
        QTest::newRow("a click") << "click" << false << true;
    }
    void focusComesBackFromADialogAsItWasTaken()
    {
        QFETCH(QString, closedWith);
        QFETCH(bool, keyboard);
        QFETCH(bool, confirmed);
        showMain(QStringLiteral("en"));
        ImageBanner* banners = m_app->window->findChild<ImageBanner*>();
        BannerCarousel* carousel = banners->carousel();
        banners->previousButton()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), carousel);
        QVERIFY(!carousel->isAutoPlaying());

        auto pending = CustomDialog::show(m_app->navigator(), QStringLiteral("Paused."), DialogType::alert,
                                          DialogOptions().dismissible(true));
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QVERIFY(view->confirmButton()->hasFocus());
        if (closedWith == QLatin1String("enter")) {
            QTest::keyClick(view->confirmButton(), Qt::Key_Return);
        } else if (closedWith == QLatin1String("space")) {
            QTest::keyClick(view->confirmButton(), Qt::Key_Space);
        } else if (closedWith == QLatin1String("escape")) {
            QTest::keyClick(view->confirmButton(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
        }
        QCOMPARE(test::waitFor(std::move(pending)), confirmed);
        QCOMPARE(QApplication::focusWidget(), carousel);
        QCOMPARE(carousel->isAutoPlaying(), !keyboard);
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
    // The install-folder question or the download settings, opened over the main screen.
    DialogView* openDialog(const QString& dialog)
    {
        if (dialog == QLatin1String("folder")) {
            startTask(m_main->progressBar()->controller()->openDirectory(false, true),
                      QStringLiteral("choosing the install folder"));
        } else {
            startTask(showDownloadSettings(m_main), QStringLiteral("changing the download settings"));
        }
        if (!QTest::qWaitFor([this] { return m_app->answerer->openDialog() != nullptr; })) {
            return nullptr;
        }
        return m_app->answerer->openDialog();
    }

    void closeDialog()
    {
        if (m_app && m_app->answerer->openDialog()) {
            m_app->answerer->answerOpen(test::DialogAnswerer::Answer::cancel);
            QTRY_VERIFY(!m_app->answerer->openDialog());
        }
    }

    // The row's control in the window shown: its role, its name in the row's language, the press
    // action of a button and the value of the environment selector.
    void verifyControl()
    {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QAccessibleInterface* iface = accessible(m_app->window->findChild<QWidget*>(control));
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        if (role == QAccessible::PushButton) {
            QVERIFY(
                iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        if (role == QAccessible::ComboBox) {
            QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("live"));
        }
    }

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
