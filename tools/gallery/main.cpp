// Draws the launcher's screens offscreen and saves each as a PNG, in English and in Korean, so
// that a person can look at them without a display: the framed window, an alert and a confirm.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "app/app.h"
#include "app/i18n/messages.h"
#include "app/i18n/messages_all_locales.h"
#include "app/main.h"
#include "app/page/login.h"
#include "app/page/splash.h"
#include "app/rest_api/api_path.h"
#include "app/routes/custom_navigator.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/common/custom_dialog.h"
#include "host/host_window.h"
#include "platform/task.h"
#include "sim/services.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {

// The window over a desktop-like backdrop, so its transparent margin and shadow show as they
// would on a desktop.
void save(HostWindow& window, const QString& path)
{
    // Layouts settle first (without running anything else that waits in the event queue).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage image(window.size() + QSize(80, 80), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x6B7A8F));
    QPainter painter(&image);
    painter.drawImage(QPoint(40, 40), window.grab().toImage());
    painter.end();
    if (!image.save(path)) {
        QTextStream(stderr) << "cannot save " << path << "\n";
    } else {
        QTextStream(stdout) << path << "\n";
    }
}

QCoro::Task<void> wait(int milliseconds)
{
    QTimer timer;
    timer.start(milliseconds);
    co_await timer;
}

// The screens of the login road: splash with update progress, the login form with and without
// the environment selector, and a validation message.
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

    if (language == QLatin1String("en")) {
        co_await shootScreens(folder, window, navigator, services);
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
    ApiPath::setHosts(hosts);
    co_await shoot(folder, QStringLiteral("en"), services);
    co_await shoot(folder, QStringLiteral("ko"), services);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(build::kCompanyName));
    QCoreApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kProductVersion));
    if (argc != 2) {
        QTextStream(stderr) << "usage: velk_gallery <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    startTask(run(folder), QStringLiteral("drawing the gallery"));
    return app.exec();
}
