/*
 * Holds the steps the gallery's scenes share: logging in, bringing up the main screen, waiting and
 * saving pictures. Waiting suspends the coroutine while the event loop runs on, which lets
 * requests finish but also lets a screen be deleted meanwhile. Both ways of saving first settle
 * the layouts, then grab the window and write the file through one function.
 */
#include "scene.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "app/module/auth.h"
#include "app/module/login_link.h"
#include "app/page/launcher_main.h"
#include "app/routes/navigator.h"
#include "app/widgets/content_layout.h"
#include "app/widgets/network_image.h"
#include "host/host_window.h"
#include "sim/services.h"

namespace velk::gallery {

namespace {
// A failed picture counts as settled, and so does a widget without pictures.
bool picturesSettled(QWidget* widget)
{
    for (const NetworkImage* image : widget->findChildren<NetworkImage*>()) {
        if (image->state() == NetworkImage::State::loading) {
            return false;
        }
    }
    return true;
}
} // namespace

QCoro::Task<void> wait(int milliseconds)
{
    QTimer timer;
    timer.start(milliseconds);
    co_await timer;
}

// A failure is only reported on stderr, and the run goes on with the next picture.
void saveImage(const QImage& image, const QString& path)
{
    if (!image.save(path)) {
        QTextStream(stderr) << "cannot save " << path << "\n";
    } else {
        QTextStream(stdout) << path << "\n";
    }
}

void save(HostWindow& window, const QString& path)
{
    // Layouts settle first (without running anything else that waits in the event queue).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // At the display scale the gallery runs under, pixel for pixel as a player's screen shows it.
    const qreal ratio = window.devicePixelRatioF();
    // A margin of 40 on each side: a 1000 x 600 window at ratio 1.5 gives 1620 x 1020 pixels. The
    // ratio is set before painting, so the offset below is in the window's own units.
    QImage image((window.size() + QSize(80, 80)) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x6B7A8F));
    QPainter painter(&image);
    painter.drawImage(QPoint(40, 40), window.grab().toImage());
    // The painter must let go of the image before it is saved.
    painter.end();
    saveImage(image, path);
}

void saveCloseUp(HostWindow& window, QWidget* control, const QString& path)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Eight units around the control: one of 200 x 40 gives an area of 216 x 56, saved as 432 x
    // 112 at ratio 1. The layouts must be settled before its position is read.
    const QRect area(control->mapTo(&window, QPoint(0, 0)) - QPoint(8, 8), control->size() + QSize(16, 16));
    const QImage image = window.grab(area).toImage();
    saveImage(image.scaled(image.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation), path);
}

void logIn(sim::Services& services)
{
    const LoginLink login =
        LoginLink::parse(QString::fromStdString(services.issueLoginLink("live", "player01")));
    AuthModule::setCurrentEnv(login.environment);
    AuthModule::setAccessKey(login.accessKey);
}

QCoro::Task<LauncherMainPage*> showMain(Navigator* navigator)
{
    QPointer<LauncherMainPage> page = new LauncherMainPage;
    navigator->replaceTop(new Route(QStringLiteral("/app/main"), Route::Kind::page, page));
    // Reads the page unchecked, so the loop tests the page first. The banner list must have ended
    // before the pictures count, as a screen still without pictures would pass as settled.
    const auto standing = [&page] {
        const ContentLayout* content = page->findChild<ContentLayout*>();
        return !page->isBusy() && page->balance() && content && content->bannerInfoEnded() &&
               picturesSettled(page);
    };
    // Gives up after about ten seconds and returns the page even if unfinished; the result is null
    // only when the page was deleted.
    for (int i = 0; i < 200 && page && !standing(); ++i) {
        co_await wait(50);
    }
    co_return page;
}

} // namespace velk::gallery
