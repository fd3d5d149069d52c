// Draws the launcher's screens offscreen and saves each as a PNG, in English and in Korean, so
// that a person can look at them without a display: the framed window, an alert and a confirm.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "app/app.h"
#include "app/i18n/messages.h"
#include "app/i18n/messages_all_locales.h"
#include "app/main.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "host/host_window.h"
#include "platform/task.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {

// The window over a desktop-like backdrop, so its transparent margin and shadow show as they
// would on a desktop.
void save(HostWindow& window, const QString& path)
{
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

QCoro::Task<void> shoot(QString folder, QString language)
{
    i18n::resetMessages();
    HostWindow window;
    window.Open(QString::fromUtf8(build::kInitialWindowTitle), QPoint(0, 0), kWindowSize);
    window.setTransparentBackground();
    auto* root = new MyApp(&window, Locale{language, QString()});
    window.setContent(root);
    window.QWidget::show();
    co_await wait(300);
    save(window, folder + QStringLiteral("/window-%1.png").arg(language));

    Navigator* navigator = root->navigator();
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
}

QCoro::Task<void> run(QString folder)
{
    co_await shoot(folder, QStringLiteral("en"));
    co_await shoot(folder, QStringLiteral("ko"));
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
