#include "banner_scenes.h"

#include <memory>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonObject>
#include <QPalette>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include "app/widgets/content_layout.h"
#include "app/widgets/content_wrapper.h"
#include "app/widgets/friends.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/network_image.h"
#include "sim/services.h"

namespace velk::gallery {

namespace {
// The main screen's panels below the title bar of a 1252 × 784 window.
constexpr int kPanelHeight = 784 - 88;
constexpr int kWidth = 1252;

QCoro::Task<void> pause(int milliseconds)
{
    QTimer timer;
    timer.start(milliseconds);
    co_await timer;
}

void saveImage(const QImage& image, const QString& path)
{
    if (!image.save(path)) {
        QTextStream(stderr) << "cannot save " << path << "\n";
    } else {
        QTextStream(stdout) << path << "\n";
    }
}

struct Scene {
    std::unique_ptr<QWidget> page;
    ContentLayout* layout = nullptr;
    Friends* profile = nullptr;
    std::shared_ptr<bool> bannersDone = std::make_shared<bool>(false);
};

Scene makeScene(std::optional<QJsonObject> maintenance)
{
    Scene scene;
    scene.page = std::make_unique<QWidget>();
    scene.page->setFixedSize(kWidth, kPanelHeight);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2E3354));
    scene.page->setPalette(palette);
    scene.page->setAutoFillBackground(true);

    scene.layout = new ContentLayout(kPanelHeight - 78, std::move(maintenance));
    QObject::connect(scene.layout, &ContentLayout::bannerInfoFinished, scene.layout,
                     [done = scene.bannersDone] { *done = true; });
    // The banner area over the progress controller's place, as the main screen stacks them.
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(scene.layout);
    columnLayout->addStretch();
    auto* main = new ContentWrapper(column, false, kPanelHeight);
    const QJsonObject userInfo{
        {"mypage", QJsonObject{{"uid", 1024}, {"nickname", "Velkan"}, {"baseWallet", "0x5e1f"}}}};
    scene.profile = new Friends(kPanelHeight, userInfo, QStringLiteral("1234567500000000000000000"));

    auto* row = new QHBoxLayout(scene.page.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(main, 1, Qt::AlignTop);
    row->addWidget(scene.profile, 0, Qt::AlignTop);
    return scene;
}

bool settled(QWidget* widget)
{
    for (const NetworkImage* image : widget->findChildren<NetworkImage*>()) {
        if (image->state() == NetworkImage::State::loading) {
            return false;
        }
    }
    return true;
}

QCoro::Task<void> show(Scene& scene)
{
    scene.page->show();
    // The banner request, then the pictures.
    for (int i = 0; i < 200 && !(*scene.bannersDone && settled(scene.page.get())); ++i) {
        co_await pause(50);
    }
    co_await pause(100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}
} // namespace

QCoro::Task<void> shootBannerScenes(QString folder, sim::Services& services)
{
    // The pictures of this run only: the addresses name the services' port, which changes.
    QTemporaryDir cache;
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());

    {
        Scene scene = makeScene(std::nullopt);
        co_await show(scene);
        saveImage(scene.page->grab().toImage(), folder + QStringLiteral("/banners-three-en.png"));
        const QImage profile = scene.profile->grab(QRect(0, 0, Friends::kWidth, 200)).toImage();
        saveImage(profile.scaled(profile.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                  folder + QStringLiteral("/profile-en.png"));

        scene.layout->setMaintenance(QJsonObject{{"state", 1}, {"notice", "https://notice.example/closed"}});
        co_await show(scene);
        saveImage(scene.page->grab().toImage(), folder + QStringLiteral("/banners-maintenance-en.png"));
    }

    ImageCache::instance().clearMemory();
    services.faults().setStatus("/content/banner/main-1.png", 404);
    services.faults().setStatus("/content/banner/card-2.png", 404);
    services.faults().setStatus("/content/banner//bannerSideRight.png", 404);
    {
        QTemporaryDir emptyCache;
        qputenv("XDG_CACHE_HOME", emptyCache.path().toUtf8());
        Scene scene = makeScene(std::nullopt);
        co_await show(scene);
        saveImage(scene.page->grab().toImage(), folder + QStringLiteral("/banners-failed-images-en.png"));
    }
    services.faults().clear();

    services.faults().setBannerFault(sim::BannerFault::notFound);
    {
        Scene scene = makeScene(std::nullopt);
        co_await show(scene);
        saveImage(scene.page->grab().toImage(), folder + QStringLiteral("/banners-none-en.png"));
    }
    services.faults().clear();

    ImageCache::instance().clearMemory();
    if (previousCache.isNull()) {
        qunsetenv("XDG_CACHE_HOME");
    } else {
        qputenv("XDG_CACHE_HOME", previousCache);
    }
}

} // namespace velk::gallery
