// Draws the launcher's screens offscreen and saves each as a PNG, in English and in Korean, so
// that a person can look at them without a display: the framed window, dialogs, the login and main
// screens in their states, and where the keyboard's focus shows.
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/app.h"
#include "app/app_preference/app_instance.h"
#include "app/i18n/messages.h"
#include "app/i18n/messages_all_locales.h"
#include "app/main.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/page/splash.h"
#include "app/rest_api/api_path.h"
#include "app/routes/custom_navigator.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/download_settings_dialog.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/progress_bar.h"
#include "app/widgets/start_button.h"
#include "host/host_window.h"
#include "platform/task.h"
#include "banner_scenes.h"
#include "scene.h"
#include "sim/services.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {

using gallery::logIn;
using gallery::save;
using gallery::saveCloseUp;
using gallery::showMain;
using gallery::wait;

// The client check's maintenance file, which the main screen's progress controller asks for first.
const std::string kMaintenanceFile = "/content/launcher/patchVersion/client_state.json";

// The screens of the login road: splash with update progress, the login form with and without
// the environment selector, a validation message and the launcher update after a login.
QCoro::Task<void> shootScreens(QString folder, HostWindow& window, Navigator* navigator,
                               sim::Services& services)
{
    auto* splash = new SplashPage;
    navigator->replaceTop(new Route(QStringLiteral("/app/splash"), Route::Kind::page, splash));
    splash->onFileUpdated(8, 3);
    // Drawn at once: the splash screen would otherwise move on to the login as soon as it starts.
    save(window, folder + QStringLiteral("/splash-update-en.png"));

    for (const bool allowed : {false, true}) {
        services.setIpAllowed(allowed);
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")));
        co_await wait(900);
        save(window,
             folder + (allowed ? QStringLiteral("/login-selector-en.png") : QStringLiteral("/login-en.png")));
    }
    auto* login = qobject_cast<LoginPage*>(navigator->top()->widget());
    QTest::keyClicks(login->idInput(), QStringLiteral("Player"));
    QTest::keyClicks(login->passwordInput(), QStringLiteral("secret"));
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    co_await wait(200);
    save(window, folder + QStringLiteral("/login-invalid-id-en.png"));

    // A login that found a newer launcher: the form gives way to the update's progress. A new
    // screen starts busy, and without its start-up it stays so.
    auto* updating = new LoginPage;
    navigator->replaceTop(new Route(QStringLiteral("/app/login"), Route::Kind::page, updating));
    updating->onFileUpdated(18, 17);
    co_await wait(200);
    save(window, folder + QStringLiteral("/login-updating-en.png"));

    // The keyboard's focus as a player moving with Tab sees it: in the password field, then on Log In.
    services.setIpAllowed(false);
    startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")));
    QPointer<LoginPage> form = qobject_cast<LoginPage*>(navigator->top()->widget());
    for (int i = 0; i < 100 && form && form->isBusy(); ++i) {
        co_await wait(50);
    }
    if (!form || QApplication::focusWidget() != form->idInput()) {
        QTextStream(stderr) << "the login form did not take the keyboard\n";
        co_return;
    }
    QTest::keyClicks(form->idInput(), QStringLiteral("player01"));
    QTest::keyClick(form->idInput(), Qt::Key_Tab);
    QTest::keyClicks(form->passwordInput(), QStringLiteral("secret"));
    save(window, folder + QStringLiteral("/focus-login-field-en.png"));
    QTest::keyClick(form->passwordInput(), Qt::Key_Tab);
    save(window, folder + QStringLiteral("/focus-login-button-en.png"));
}

// The next control the keyboard reaches from `from`, as Tab (or Shift+Tab) takes it there.
void tabFrom(QWidget* from, Qt::Key key = Qt::Key_Tab)
{
    from->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(from, key);
}

// No banner half slid in.
QCoro::Task<void> carouselAtRest(QWidget* page)
{
    for (int i = 0; i < 100 && page && page->findChild<BannerCarousel*>()->isSliding(); ++i) {
        co_await wait(20);
    }
}

// The keyboard's focus on the main screen: on the start button, on the banner in view, and on the
// first entry of the settings menu opened with Enter.
QCoro::Task<void> shootMainFocus(QString folder, QString language, HostWindow& window, LauncherMainPage* page)
{
    QPointer<LauncherMainPage> guard(page);
    StartButton* start = page->progressBar()->startButton();
    tabFrom(start->settingButton(), Qt::Key_Backtab);
    co_await carouselAtRest(page);
    if (!guard) {
        co_return;
    }
    save(window, folder + QStringLiteral("/focus-start-%1.png").arg(language));
    saveCloseUp(window, start, folder + QStringLiteral("/focus-start-closeup-%1.png").arg(language));

    auto* banners = page->findChild<ImageBanner*>();
    tabFrom(banners->previousButton());
    co_await carouselAtRest(page);
    if (!guard) {
        co_return;
    }
    save(window, folder + QStringLiteral("/focus-banner-%1.png").arg(language));

    start->settingButton()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(start->settingButton(), Qt::Key_Return);
    QTest::keyClick(start->settingButton(), Qt::Key_Down);
    co_await carouselAtRest(page);
    if (!guard) {
        co_return;
    }
    save(window, folder + QStringLiteral("/focus-menu-%1.png").arg(language));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

// The screen with its dialogs closed.
QCoro::Task<void> closeDialogs(Navigator* navigator)
{
    navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
    co_await wait(50);
}

// The install, pause and run control of the real main screen in its three states, mid-download,
// with its settings menu open, and the folder choice.
QCoro::Task<void> shootProgress(QString folder, QString language, HostWindow& window, Navigator* navigator,
                                sim::Services& services)
{
    logIn(services);
    // A download under way: the controller's check holds at its first question (the maintenance
    // file answers late), and the figures come as the download engine reports them.
    services.faults().setAnswerDelay(kMaintenanceFile, std::chrono::milliseconds(8000));
    LauncherMainPage* page = co_await showMain(navigator);
    if (!page || !page->progressBar()) {
        QTextStream(stderr) << "the main screen did not come up\n";
        co_return;
    }
    ProgressBar* installing = page->progressBar();
    installing->controller()->onFileUpdated(120, 3);
    installing->controller()->onUpdateProgress(FileProgress{
        ClientPatchModule::mainSaveDirectoryEnv() + QStringLiteral("/temp/Data/Maps/a.pak"), 567, 1000});
    co_await wait(200);
    save(window, folder + QStringLiteral("/progress-downloading-%1.png").arg(language));
    saveCloseUp(window, installing,
                folder + QStringLiteral("/progress-downloading-closeup-%1.png").arg(language));

    // Three seconds at 12.4 MB/s with 1.4 GB to fetch, on a clock of the scene's own: the speed
    // and the time left beside the percentage, as fixed figures.
    page = co_await showMain(navigator);
    if (!page || !page->progressBar()) {
        QTextStream(stderr) << "the main screen did not come up\n";
        co_return;
    }
    ProgressBar* transferring = page->progressBar();
    const auto now = std::make_shared<qint64>(0);
    transferring->controller()->setTransferClock([now] { return *now; });
    transferring->controller()->onFileUpdated(120, 3);
    for (qint64 i = 1; i <= 30; ++i) {
        *now += 100;
        transferring->controller()->onUpdateProgress(
            FileProgress{ClientPatchModule::mainSaveDirectoryEnv() + QStringLiteral("/temp/Data/Maps/a.pak"),
                         567, 1000, i * 1'240'000, 1'400'000'000 - i * 1'240'000});
    }
    co_await wait(200);
    save(window, folder + QStringLiteral("/progress-transferring-%1.png").arg(language));
    saveCloseUp(window, transferring,
                folder + QStringLiteral("/progress-transferring-closeup-%1.png").arg(language));
    services.faults().setAnswerDelay(kMaintenanceFile, std::nullopt);

    // Under maintenance, for a player who may not pass: the check announces it and the control
    // offers the install.
    services.setIpAllowed(false);
    services.setMaintenance("live", sim::Maintenance{1, ""});
    page = co_await showMain(navigator);
    for (int i = 0; i < 100 && navigator->top()->widget() == page; ++i) {
        co_await wait(50);
    }
    save(window, folder + QStringLiteral("/progress-maintenance-%1.png").arg(language));
    co_await closeDialogs(navigator);
    co_await wait(300);
    if (page && page->progressBar()) {
        saveCloseUp(window, page->progressBar(),
                    folder + QStringLiteral("/progress-install-closeup-%1.png").arg(language));
    }
    services.setMaintenance("live", sim::Maintenance{});

    // The client of the local services is installed, so the automatic check finds it current.
    page = co_await showMain(navigator);
    if (!page || !page->progressBar()) {
        QTextStream(stderr) << "the main screen did not come up\n";
        co_return;
    }
    ProgressBar* current = page->progressBar();
    for (int i = 0;
         i < 100 && current->controller()->downloadState() != RunController::DownloadState::completed; ++i) {
        co_await wait(50);
    }
    co_await wait(200);
    save(window, folder + QStringLiteral("/progress-run-%1.png").arg(language));
    saveCloseUp(window, current, folder + QStringLiteral("/progress-run-closeup-%1.png").arg(language));
    co_await shootMainFocus(folder, language, window, page);

    QTest::mouseClick(current->startButton()->settingButton(), Qt::LeftButton);
    co_await wait(200);
    save(window, folder + QStringLiteral("/settings-menu-%1.png").arg(language));

    // The download settings from the menu's last entry; then an explicit proxy whose port is refused.
    QTest::mouseClick(current->startButton()->menu()->entries().last(), Qt::LeftButton);
    co_await wait(300);
    save(window, folder + QStringLiteral("/download-settings-%1.png").arg(language));
    if (auto* view = qobject_cast<DialogView*>(navigator->top()->widget())) {
        auto* form = view->findChild<DownloadSettingsForm*>();
        form->limitInput()->setText(QStringLiteral("2.5"));
        form->proxyKindInput()->setCurrentIndex(2);
        emit form->proxyKindInput()->activated(2);
        form->hostInput()->setText(QStringLiteral("proxy.example"));
        form->portInput()->setText(QStringLiteral("70000"));
        form->userInput()->setText(QStringLiteral("alice"));
        form->passwordInput()->setText(QStringLiteral("not-shown"));
        QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
        co_await wait(200);
        save(window, folder + QStringLiteral("/download-settings-refused-%1.png").arg(language));
    }
    navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
    co_await wait(50);

    for (const bool question : {false, true}) {
        startTask(
            [](ProgressBar* bar, bool asQuestion) -> QCoro::Task<void> {
                co_await bar->controller()->openDirectory(false, asQuestion);
            }(current, question),
            QStringLiteral("showing the folder choice"));
        co_await wait(300);
        save(window, folder + (question ? QStringLiteral("/folder-question-%1.png")
                                        : QStringLiteral("/folder-choice-%1.png"))
                                  .arg(language));
        // The folder button with the keyboard's focus, one Shift+Tab back from Confirm.
        auto* view = qobject_cast<DialogView*>(navigator->top()->widget());
        if (question && view && QApplication::focusWidget() == view->confirmButton()) {
            QTest::keyClick(view->confirmButton(), Qt::Key_Backtab);
            saveCloseUp(window, view->box(),
                        folder + QStringLiteral("/focus-folder-closeup-%1.png").arg(language));
        }
        navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
        co_await wait(50);
    }
}

// The real main screen of a logged-in player with an installed, current client: banners, profile and
// balance, the Run button; then the same under maintenance, which the screen's own client check
// announces.
QCoro::Task<void> shootMainScreen(QString folder, QString language, HostWindow& window, Navigator* navigator,
                                  sim::Services& services)
{
    logIn(services);
    for (const bool maintenance : {false, true}) {
        services.setMaintenance("live", sim::Maintenance{maintenance ? 1 : 0, ""});
        navigator->replaceTop(
            new Route(QStringLiteral("/app/main"), Route::Kind::page, new LauncherMainPage));
        co_await wait(2500);
        save(window, folder + (maintenance ? QStringLiteral("/main-maintenance-%1.png")
                                           : QStringLiteral("/main-%1.png"))
                                  .arg(language));
        navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
        co_await wait(50);
    }
    services.setMaintenance("live", sim::Maintenance{});
    AuthModule::reset();
}

QCoro::Task<void> shoot(QString folder, QString language, sim::Services& services)
{
    i18n::resetMessages();
    HostWindow window;
    window.Open(QString::fromUtf8(build::kInitialWindowTitle), QPoint(0, 0), kWindowSize);
    window.setTransparentBackground();
    auto* root = new MyApp(&window, Locale{language, QString()});
    Navigator* navigator = root->navigator();
    // An empty screen under the dialogs, so that the frame and the dialogs are all there is.
    navigator->replaceTop(new Route(QStringLiteral("/gallery"), Route::Kind::page, new QWidget));
    window.setContent(root);
    window.QWidget::show();
    // Active, as a player's window is: the keyboard's focus scenes need it.
    window.activateWindow();
    co_await wait(300);
    save(window, folder + QStringLiteral("/window-%1.png").arg(language));

    auto alert = CustomDialog::show(navigator, Messages::text("expiredLogin"), DialogType::alert,
                                    DialogOptions().dismissible(false).withIcon());
    co_await wait(300);
    save(window, folder + QStringLiteral("/alert-%1.png").arg(language));
    navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
    co_await std::move(alert);

    auto confirm = CustomDialog::show(navigator, Messages::text("confirmUninstall"), DialogType::confirm,
                                      DialogOptions().withIcon());
    co_await wait(300);
    save(window, folder + QStringLiteral("/confirm-%1.png").arg(language));
    navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
    co_await std::move(confirm);

    co_await shootProgress(folder, language, window, navigator, services);
    co_await shootMainScreen(folder, language, window, navigator, services);
    if (language == QLatin1String("en")) {
        co_await gallery::shootBannerScenes(folder, window, navigator, services);
        co_await shootScreens(folder, window, navigator, services);
    } else {
        services.setIpAllowed(false);
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")));
        co_await wait(900);
        save(window, folder + QStringLiteral("/login-%1.png").arg(language));
    }
}

QCoro::Task<void> run(QString folder)
{
    // The screens talk to the local game services, run here on a free port.
    sim::Services services;
    services.start();
    ServiceHosts hosts = ApiPath::hosts();
    hosts.authLive = QString::fromStdString(services.authUrl("live"));
    hosts.content = QString::fromStdString(services.contentUrl());
    hosts.chainLive = QString::fromStdString(services.chainUrl("live"));
    hosts.chainTest = QString::fromStdString(services.chainUrl("test"));
    ApiPath::setHosts(hosts);
    // An installed client 1.0.3 of one file, which the services announce.
    QTemporaryDir client;
    QDir().mkpath(client.path() + QStringLiteral("/Data"));
    QFile file(client.path() + QStringLiteral("/Data/a.pak"));
    file.open(QIODevice::WriteOnly);
    file.write("client");
    file.close();
    services.addClientVersion("1.0.3", client.path().toStdString());
    QTemporaryDir games;
    const QString base = games.path() + QStringLiteral("/Games/velk_world");
    QDir().mkpath(base);
    QFile version(base + QStringLiteral("/client_1.0.3.txt"));
    version.open(QIODevice::WriteOnly);
    version.close();
    co_await AppInstance::setDownloadPath(base);
    ClientPatchModule::reset();
    co_await shoot(folder, QStringLiteral("en"), services);
    co_await shoot(folder, QStringLiteral("ko"), services);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char* argv[])
{
    // `--scale 1.5` draws the screens as a display at 150 % shows them; before the application
    // exists, which reads the scale once.
    if (argc == 4 && QByteArray(argv[1]) == "--scale") {
        qputenv("QT_SCALE_FACTOR", argv[2]);
        argv[1] = argv[3];
        argc = 2;
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(build::kCompanyName));
    QCoreApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kProductVersion));
    if (argc != 2) {
        QTextStream(stderr) << "usage: velk_gallery [--scale <factor>] <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // The scenes store an install folder: into a throw-away home, never the person's own settings.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    startTask(run(folder), QStringLiteral("drawing the gallery"));
    return app.exec();
}
