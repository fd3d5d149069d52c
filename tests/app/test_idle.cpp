#include <algorithm>
#include <chrono>
#include <utility>

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QPaintEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/login_link.h"
#include "app/page/launcher_main.h"
#include "app/rest_api/http_client.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/circle_image.h"
#include "app/widgets/drop_shadow.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/network_image.h"
#include "app/widgets/progress_bar.h"
#include "platform/link_source.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/current_install.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

// Long enough that no slide comes while a test watches the screen between two of them.
constexpr std::chrono::milliseconds kNoAdvance{60000};

QString nameOf(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className()) +
           (object->objectName().isEmpty() ? QString() : QLatin1Char('#') + object->objectName());
}

// Every paint and timer event of the launcher's thread while it lives: which widget painted where
// in the window, and which object a timer woke.
class EventLog : public QObject {
public:
    struct Paint {
        QPointer<QWidget> widget;
        QString name;
        // In the window's coordinates.
        QRegion region;
    };

    explicit EventLog(QWidget* window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~EventLog() override { qApp->removeEventFilter(this); }

    void clear()
    {
        paints.clear();
        timers.clear();
    }
    int paintsOf(const QWidget* widget) const
    {
        return static_cast<int>(std::count_if(
            paints.begin(), paints.end(), [widget](const Paint& paint) { return paint.widget == widget; }));
    }
    QString painted() const
    {
        QStringList names;
        for (const Paint& paint : paints) {
            names.append(paint.name);
        }
        names.removeDuplicates();
        return names.join(QStringLiteral(", "));
    }

    QList<Paint> paints;
    QStringList timers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == m_window) {
                const QRegion region = static_cast<QPaintEvent*>(event)->region();
                paints.append(
                    Paint{widget, nameOf(widget), region.translated(widget->mapTo(m_window, QPoint(0, 0)))});
            }
        } else if (event->type() == QEvent::Timer) {
            timers.append(nameOf(watched));
        }
        return false;
    }

private:
    QWidget* m_window;
};

bool isDecoded(const QWidget* picture)
{
    if (const auto* cover = qobject_cast<const CoverImage*>(picture)) {
        return cover->isDecoded();
    }
    if (const auto* round = qobject_cast<const CircleImage*>(picture)) {
        return round->isDecoded();
    }
    return false;
}

// What a picture holds, and what it draws: the same once it has been drawn.
std::pair<qsizetype, qsizetype> heldAndDrawn(const QWidget* picture)
{
    const qreal ratio = picture->devicePixelRatioF();
    if (const auto* cover = qobject_cast<const CoverImage*>(picture)) {
        return {cover->heldBytes(), cover->shownImage(ratio).sizeInBytes()};
    }
    if (const auto* round = qobject_cast<const CircleImage*>(picture)) {
        return {round->heldBytes(), round->shownImage(ratio).sizeInBytes()};
    }
    return {};
}

} // namespace

// The launcher standing on its main screen does nothing until something changes: no redraw and no
// timer but the carousel's next advance; a slide redraws the banner alone; hidden in the tray it
// draws nothing, runs no timer and lets go of the pixels of its pictures.
class TestIdle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "27");
        test::standCurrent(m_services, m_install.path());
        for (const sim::User& user : m_services.users()) {
            if (user.id == "tester02") {
                m_services.setBalance(user.baseWallet, "5000000000000000000");
            }
        }
    }

    void init()
    {
        AuthModule::reset();
        ClientPatchModule::reset();
        ImageCache::instance().clearMemory();
        m_services.faults().clear();
        m_links = std::make_unique<LinkSource>(std::nullopt);
        m_app = std::make_unique<test::AppFixture>();
        openMainPage();
        m_log = std::make_unique<EventLog>(m_app->window.get());
    }

    void cleanup()
    {
        m_log.reset();
        m_app.reset();
        m_links.reset();
        QTRY_COMPARE_WITH_TIMEOUT(HttpClient::instance().inFlight(), std::size_t{0}, 5000);
    }

    void nothingRunsBetweenTwoSlides()
    {
        banners()->setTiming(kNoAdvance, 800ms);
        m_log->clear();
        QTest::qWait(2000);

        QVERIFY2(m_log->paints.isEmpty(), qPrintable(m_log->painted()));
        QVERIFY2(m_log->timers.isEmpty(), qPrintable(m_log->timers.join(QStringLiteral(", "))));
        // The next advance is armed, and nothing else: no timer waits to go off later and no
        // animation runs.
        QVERIFY(banners()->carousel()->isAutoPlaying());
        QObjectList objects{m_app->window.get(), &HttpClient::instance()};
        objects += m_app->window->findChildren<QObject*>();
        objects += HttpClient::instance().findChildren<QObject*>();
        for (QObject* object : std::as_const(objects)) {
            QVERIFY2(QAbstractEventDispatcher::instance()->registeredTimers(object).isEmpty(),
                     qPrintable(nameOf(object)));
            if (auto* animation = qobject_cast<QAbstractAnimation*>(object)) {
                QVERIFY2(animation->state() != QAbstractAnimation::Running, qPrintable(nameOf(object)));
            }
        }
    }

    // Each frame of a slide redraws the pages in the carousel's box and nothing behind them; the
    // pager marks the new page once.
    void slideRedrawsTheBannerAlone_data()
    {
        QTest::addColumn<int>("pages");
        QTest::newRow("next") << 1;
        QTest::newRow("previous") << -1;
        QTest::newRow("two ahead") << 2;
    }
    void slideRedrawsTheBannerAlone()
    {
        QFETCH(int, pages);
        ImageBanner* banner = banners();
        BannerCarousel* carousel = banner->carousel();
        banner->setTiming(kNoAdvance, 300ms);
        const int from = carousel->currentIndex();
        m_log->clear();

        carousel->slideBy(pages);
        QTRY_VERIFY(!carousel->isSliding());
        QTest::qWait(100);

        QCOMPARE(carousel->currentIndex(), (from + pages + carousel->count()) % carousel->count());
        int pageFrames = 0;
        for (const QWidget* page : carousel->pages()) {
            pageFrames += m_log->paintsOf(page);
        }
        QVERIFY2(pageFrames >= 3, "the slide was not drawn frame by frame");
        // At the carousel's own frame rate, not the screen's: two pages in view on each tick.
        const int ticks = int(300ms / BannerCarousel::kSlideFrame) + 2;
        QVERIFY2(pageFrames <= 2 * ticks, qPrintable(QStringLiteral("%1 page frames").arg(pageFrames)));
        // The pictures cover the carousel's own background all the way.
        QCOMPARE(m_log->paintsOf(carousel), 0);
        const QRect box(banner->mapTo(m_app->window.get(), QPoint(0, 0)), banner->size());
        for (const EventLog::Paint& paint : std::as_const(m_log->paints)) {
            QVERIFY2(box.contains(paint.region.boundingRect()),
                     qPrintable(QStringLiteral("%1 repainted outside the banner").arg(paint.name)));
        }
        // The window's background (and every panel on it) shows only where the pager changed.
        QVERIFY2(m_log->paintsOf(m_app->root) <= m_log->paintsOf(banner->pager()),
                 qPrintable(QStringLiteral("the window redrew %1 times for %2 frames")
                                .arg(m_log->paintsOf(m_app->root))
                                .arg(pageFrames)));
    }

    // Hidden in the tray while the game runs: nothing is drawn, no timer runs, the carousel stands,
    // and the decoded pictures are gone; shown again, the pictures come back as they were and the
    // carousel moves on.
    void hiddenWindowStandsStillAndDropsItsPictures()
    {
        ImageBanner* banner = banners();
        BannerCarousel* carousel = banner->carousel();
        banner->setTiming(300ms, 50ms);
        QTRY_VERIFY(carousel->currentIndex() != 0 && !carousel->isSliding());
        const QList<const QWidget*> pictures = picturesInView();
        // The banner in view, the cards, the side art and the player's round picture.
        QVERIFY2(pictures.size() >= 3, qPrintable(QString::number(pictures.size())));
        for (const QWidget* picture : pictures) {
            QVERIFY2(isDecoded(picture), qPrintable(nameOf(picture)));
            // Held at the size drawn: no whole copy of the picture beside it.
            const auto [held, drawn] = heldAndDrawn(picture);
            QVERIFY2(held == drawn, qPrintable(QStringLiteral("%1 holds %2 bytes, draws %3")
                                                   .arg(nameOf(picture))
                                                   .arg(held)
                                                   .arg(drawn)));
        }

        m_app->window->hide();
        QVERIFY(!carousel->isSliding());
        const int standing = carousel->currentIndex();
        QCOMPARE(ScaledCover::heldBytes(), qsizetype(0));
        const QList<DropShadow*> shadows = m_app->window->findChildren<DropShadow*>();
        QVERIFY(!shadows.isEmpty());
        for (const DropShadow* shadow : shadows) {
            QCOMPARE(shadow->heldBytes(), qsizetype(0));
        }
        // The slide's clock, stopped with the slide, may still have had a tick on its way.
        QTest::qWait(100);
        m_log->clear();
        QTest::qWait(1000);
        QVERIFY2(m_log->paints.isEmpty(), qPrintable(m_log->painted()));
        QVERIFY2(m_log->timers.isEmpty(), qPrintable(m_log->timers.join(QStringLiteral(", "))));
        QVERIFY(!carousel->isAutoPlaying());
        QCOMPARE(carousel->currentIndex(), standing);
        QCOMPARE(ScaledCover::heldBytes(), qsizetype(0));

        banner->setTiming(kNoAdvance, 50ms);
        m_app->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->window.get()));
        QVERIFY(carousel->isAutoPlaying());
        for (const QWidget* picture : pictures) {
            QTRY_VERIFY2(isDecoded(picture), qPrintable(nameOf(picture)));
        }
        // The same picture as one made afresh from the bytes it came in.
        auto* shown = qobject_cast<NetworkImage*>(carousel->pages().at(standing));
        QVERIFY(shown);
        const auto bytes = ImageCache::instance().inMemory(*shown->url());
        QVERIFY(bytes);
        QCOMPARE(shown->shownImage(shown->devicePixelRatioF()),
                 coverScaled(QImage::fromData(*bytes), shown->size(), shown->devicePixelRatioF()));

        // A page out of view waits for its turn; once it comes it is decoded and drawn.
        auto* next = qobject_cast<CoverImage*>(carousel->pages().at((standing + 1) % carousel->count()));
        QVERIFY(!next->isDecoded());
        carousel->slideBy(1);
        QTRY_VERIFY(!carousel->isSliding());
        QVERIFY(next->isDecoded());
    }

private:
    ImageBanner* banners() const { return m_app->window->findChild<ImageBanner*>(); }

    // The pictures the main screen shows now.
    QList<const QWidget*> picturesInView() const
    {
        QList<const QWidget*> found;
        for (const QWidget* widget : m_app->window->findChildren<QWidget*>()) {
            const auto* cover = qobject_cast<const CoverImage*>(widget);
            const bool inView = widget->isVisible() && !widget->visibleRegion().isEmpty();
            if (inView && ((cover && cover->hasImage()) || qobject_cast<const CircleImage*>(widget))) {
                found.append(widget);
            }
        }
        return found;
    }

    void openMainPage()
    {
        const LoginLink link =
            LoginLink::parse(QString::fromStdString(m_services.issueLoginLink("qa", "tester02")));
        AuthModule::setCurrentEnv(link.environment);
        AuthModule::setAccessKey(link.accessKey);
        auto* page = new LauncherMainPage;
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/app/main"), Route::Kind::page, page));
        QTRY_VERIFY(page->progressBar() && page->progressBar()->controller()->downloadState() ==
                                               RunController::DownloadState::completed);
        QTRY_VERIFY(page->balance());
        QTRY_VERIFY(banners() && banners()->carousel()->count() > 1);
        const auto settled = [this] {
            for (const NetworkImage* image : m_app->window->findChildren<NetworkImage*>()) {
                if (image->state() == NetworkImage::State::loading) {
                    return false;
                }
            }
            return HttpClient::instance().inFlight() == 0;
        };
        QTRY_VERIFY(settled());
        // Whatever the arrivals asked to be drawn is drawn.
        QTest::qWait(200);
    }

    test::TestHome m_home;
    QTemporaryDir m_install;
    sim::Services m_services;
    std::unique_ptr<LinkSource> m_links;
    std::unique_ptr<test::AppFixture> m_app;
    std::unique_ptr<EventLog> m_log;
};

QTEST_MAIN(TestIdle)
#include "test_idle.moc"
