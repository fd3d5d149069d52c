/*
 * Photographs the main screen's banner area in four states, building a new screen whenever the
 * simulated services are to answer differently. The states share process-wide settings: the login,
 * the picture cache in memory, the cache folder named by XDG_CACHE_HOME and the services' faults.
 * So each fault is set before the screen that should meet it and cleared before the next one.
 * Every screen has to come to rest before it is saved, and a screen that is gone by then is
 * skipped.
 */
#include "banner_scenes.h"

#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextStream>

#include "app/module/auth.h"
#include "app/page/launcher_main.h"
#include "app/widgets/content_layout.h"
#include "app/widgets/friends.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/network_image.h"
#include "app/widgets/progress_bar.h"
#include "host/host_window.h"
#include "scene.h"
#include "sim/services.h"

namespace velk::gallery {

namespace {

// The main screen at rest: its client check done and no banner half slid in.
QCoro::Task<QPointer<LauncherMainPage>> showSteadyMain(Navigator* navigator)
{
    QPointer<LauncherMainPage> page = co_await showMain(navigator);
    // At most 100 rounds of 50 ms, about five seconds, after which the screen is used as it
    // stands. The page is tested again each round, since it can be deleted while the coroutine
    // waits.
    for (int i = 0;
         i < 100 && page && page->progressBar() &&
         page->progressBar()->controller()->downloadState() != RunController::DownloadState::completed;
         ++i) {
        co_await wait(50);
    }
    // Without a carousel there is nothing to wait for and the loop ends at once.
    for (int i = 0; i < 100 && page && page->findChild<BannerCarousel*>() &&
                    page->findChild<BannerCarousel*>()->isSliding();
         ++i) {
        co_await wait(20);
    }
    if (!page) {
        QTextStream(stderr) << "the main screen did not come up\n";
    }
    co_return page;
}

// The pictures a new banner list asked for, loaded or failed.
QCoro::Task<void> picturesLoaded(QWidget* page)
{
    // A failed picture ends the wait just as a loaded one does; after 200 rounds, about ten
    // seconds, it returns without reporting.
    for (int i = 0; i < 200; ++i) {
        bool loading = false;
        for (const NetworkImage* image : page->findChildren<NetworkImage*>()) {
            loading = loading || image->state() == NetworkImage::State::loading;
        }
        if (!loading) {
            co_return;
        }
        co_await wait(50);
    }
}

} // namespace

QCoro::Task<void> shootBannerScenes(QString folder, HostWindow& window, Navigator* navigator,
                                    sim::Services& services)
{
    // The pictures of this run only: the addresses name the services' port, which changes.
    QTemporaryDir cache;
    // A null value means the variable was unset, which the end of the function tells apart from
    // one set to nothing.
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    logIn(services);

    QPointer<LauncherMainPage> page = co_await showSteadyMain(navigator);
    if (page) {
        save(window, folder + QStringLiteral("/banners-three-en.png"));
        // From the window, which paints the panel's background.
        const auto* friends = page->findChild<Friends*>();
        // The top 200 rows of the panel, doubled: at scale 1 they become 400 pixels high.
        const QImage profile =
            window.grab(QRect(friends->mapTo(&window, QPoint(0, 0)), QSize(Friends::kWidth, 200))).toImage();
        saveImage(profile.scaled(profile.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                  folder + QStringLiteral("/profile-en.png"));

        // Set on the standing screen itself, not through the services, so no new screen is needed.
        page->findChild<ContentLayout*>()->setMaintenance(
            QJsonObject{{"state", 1}, {"notice", "https://notice.example/closed"}});
        co_await picturesLoaded(page);
        if (page) {
            save(window, folder + QStringLiteral("/banners-maintenance-en.png"));
        }
    }

    // Pictures kept from the first shots would otherwise stand in for those that must now fail.
    ImageCache::instance().clearMemory();
    services.faults().setStatus("/content/banner/main-1.png", 404);
    services.faults().setStatus("/content/banner/card-2.png", 404);
    services.faults().setStatus("/content/banner//bannerSideRight.png", 404);
    {
        QTemporaryDir emptyCache;
        qputenv("XDG_CACHE_HOME", emptyCache.path().toUtf8());
        page = co_await showSteadyMain(navigator);
        if (page) {
            save(window, folder + QStringLiteral("/banners-failed-images-en.png"));
        }
    }
    services.faults().clear();

    services.faults().setBannerFault(sim::BannerFault::notFound);
    page = co_await showSteadyMain(navigator);
    if (page) {
        save(window, folder + QStringLiteral("/banners-none-en.png"));
    }
    services.faults().clear();

    ImageCache::instance().clearMemory();
    if (previousCache.isNull()) {
        qunsetenv("XDG_CACHE_HOME");
    } else {
        qputenv("XDG_CACHE_HOME", previousCache);
    }
    // Undoes the login made at the start, so the scenes that follow begin without it.
    AuthModule::reset();
}

} // namespace velk::gallery
