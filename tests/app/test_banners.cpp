/*
 * Shows the launcher's banner carousel, cards and friends panel against simulated services, and
 * checks what they display, which requests they send and which links they open. A test first
 * shapes the answers through banners and faults, then calls showLayout(), which builds the layout,
 * waits for the banner request to end and returns the carousel widget. Clicks end in a replaced
 * URL opener that records links in m_opened. The services and the picture cache are shared by the
 * tests, so init() resets them and cleanup() waits for requests still running.
 */
#include <cmath>
#include <memory>

#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/rest_api/api_path.h"
#include "app/widgets/card_banner.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/content_layout.h"
#include "app/widgets/friends.h"
#include "app/widgets/image_banner.h"
#include "app/rest_api/http_client.h"
#include "app/widgets/network_image.h"
#include "platform/shell.h"
#include "sim/services.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using namespace std::chrono_literals;

// QtTest keeps data columns by metatype, so these must stand before the first addColumn() or
// QFETCH that uses the types.
Q_DECLARE_METATYPE(std::optional<QJsonObject>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
constexpr char kBannerPath[] = "/env/live/vuvoziroz_ad/api/launcher/info/banner.do";
constexpr int kBoxHeight = 618;
// Upper limit in milliseconds for the polling waits; a wait ends as soon as its condition holds.
constexpr int kWait = 5000;

// Share of the sampled pixels of an image that are opaque black.
double blackShare(const QImage& image)
{
    int black = 0;
    int sampled = 0;
    // Sampling starts two pixels inside the edges and takes every seventh pixel both ways. A 100
    // by 100 image gives 14 columns (2, 9, up to 93) and 14 rows, so 196 samples. Only exact
    // opaque black counts; a dark or translucent pixel does not.
    for (int y = 2; y < image.height() - 2; y += 7) {
        for (int x = 2; x < image.width() - 2; x += 7) {
            ++sampled;
            black += image.pixelColor(x, y) == QColor(Qt::black);
        }
    }
    // An image under five pixels in either direction yields no samples and counts as not black,
    // instead of dividing by zero.
    return sampled == 0 ? 0.0 : double(black) / sampled;
}

// Keeps page order and marks pages without an address, so that one list comparison covers the
// number, order and kind of the pages.
QStringList imageUrlsOf(const BannerCarousel* carousel)
{
    QStringList urls;
    for (QWidget* page : carousel->pages()) {
        const auto* image = qobject_cast<NetworkImage*>(page);
        urls << (image ? image->url().value_or(QStringLiteral("<absent>")) : QStringLiteral("<built-in>"));
    }
    return urls;
}

// Settled means loaded or failed, so callers still have to check the state they expect. A widget
// without pictures is settled at once.
bool imagesSettled(QWidget* widget)
{
    for (const NetworkImage* image : widget->findChildren<NetworkImage*>()) {
        if (image->state() == NetworkImage::State::loading) {
            return false;
        }
    }
    return true;
}
} // namespace

class TestBanners : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_services.start();
        test::useServices(m_services);
        // Links are recorded here instead of reaching a browser. The lambda uses this object,
        // which outlives the layouts that trigger it.
        shell::setUrlOpener([this](const QUrl& url) {
            m_opened.append(url.toString());
            return true;
        });
    }

    void init()
    {
        m_services.faults().clear();
        m_services.setBanners(m_services.defaultBanners());
        // Several tests count requests, and the log would otherwise still hold those of earlier
        // tests.
        m_services.clearRequests();
        // Every test fetches its pictures afresh, so that a copy kept by another cannot hide a fault.
        ImageCache::instance().clearMemory();
        // Clearing memory alone is not enough: picturesComeFromTheDiskCacheOnTheNextStart() relies
        // on pictures being found on disk.
        QDir(ImageCache::folder()).removeRecursively();
        m_opened.clear();
    }

    void cleanup()
    {
        // The layout goes first, so that its widgets cannot start further requests while the wait
        // below runs.
        m_layout.reset();
        // Pictures still on their way would land in the cache after the next test cleared it.
        QTRY_COMPARE_WITH_TIMEOUT(HttpClient::instance().inFlight(), std::size_t{0}, 5000);
    }

    void balanceText_data()
    {
        QTest::addColumn<std::optional<QString>>("balance");
        QTest::addColumn<QString>("text");

        // Balances arrive as whole numbers in units of 10^-18, so 5 followed by eighteen zeros is
        // 5.0. The whole part is grouped by commas.
        QTest::newRow("five tokens") << std::optional<QString>("5000000000000000000") << "5.0";
        QTest::newRow("grouped whole part")
            << std::optional<QString>("1234567500000000000000000") << "1,234,567.5";
        // The exact value is 0.123456789. Six digits are kept after the point, and the rest is
        // dropped; rounding would give 0.123457.
        QTest::newRow("fraction cut, not rounded")
            << std::optional<QString>("123456789000000000") << "0.123456";
        QTest::newRow("a ten-millionth, never in exponent form")
            << std::optional<QString>("100000000000") << "0.000000";
        QTest::newRow("absent") << std::optional<QString>() << "-";
        QTest::newRow("zero") << std::optional<QString>("0") << "0.0";
        // A fraction that is not zero but too small to show gives six zeros, whereas a balance of
        // exactly 0 gives "0.0".
        QTest::newRow("one smallest unit") << std::optional<QString>("1") << "0.000000";
        QTest::newRow("exactly a thousand") << std::optional<QString>("1000000000000000000000") << "1,000.0";
        // One more than the largest unsigned 64-bit number, so arithmetic in that type would wrap
        // to 0.
        QTest::newRow("2^64 smallest units") << std::optional<QString>("18446744073709551616") << "18.446744";
        // 10^40 units make a whole part of 10^22, which does not fit 64 bits even after the
        // division.
        QTest::newRow("far beyond 2^64, whole part in positional form")
            << std::optional<QString>("10000000000000000000000000000000000000000")
            << "10,000,000,000,000,000,000,000.0";
        QTest::newRow("whole and fraction beyond a double's digits")
            << std::optional<QString>("123456123456789000000000") << "123,456.123456";
        QTest::newRow("leading zeros") << std::optional<QString>("0005000000000000000000") << "5.0";
        // Text other than a plain run of digits is shown like an absent balance, not as an error
        // or a zero.
        QTest::newRow("not a whole number") << std::optional<QString>("1.5") << "-";
        QTest::newRow("empty text") << std::optional<QString>("") << "-";
    }

    void balanceText()
    {
        QFETCH(std::optional<QString>, balance);
        QTEST(Friends::balanceText(balance), "text");
    }

    void nickname_data()
    {
        QTest::addColumn<std::optional<QJsonObject>>("userInfo");
        QTest::addColumn<QString>("nickname");
        QTest::newRow("no user info") << std::optional<QJsonObject>() << "-";
        QTest::newRow("no mypage") << std::optional<QJsonObject>(QJsonObject{{"other", 1}}) << "-";
        // A number is not turned into text: the nickname has to be a string inside a mypage
        // object, and a break anywhere on that path gives "-".
        QTest::newRow("nickname not text")
            << std::optional<QJsonObject>(QJsonObject{{"mypage", QJsonObject{{"nickname", 7}}}}) << "-";
        QTest::newRow("nickname") << std::optional<QJsonObject>(
                                         QJsonObject{{"mypage", QJsonObject{{"nickname", "Velkan"}}}})
                                  << "Velkan";
    }

    void nickname()
    {
        QFETCH(std::optional<QJsonObject>, userInfo);
        QTEST(Friends::nicknameOf(userInfo), "nickname");
    }

    void profilePanelUpdatesInPlace()
    {
        Friends panel(696, std::nullopt, std::nullopt);
        panel.show();
        QCOMPARE(panel.height(), 696);
        QCOMPARE(panel.nicknameLabel()->text(), QStringLiteral("-"));
        QCOMPARE(panel.balanceLabel()->text(), QStringLiteral("-"));
        // Kept to compare below: new data must change the text of this same label, not build
        // another one.
        const CustomText* nickname = panel.nicknameLabel();

        panel.setUserInfo(QJsonObject{{"mypage", QJsonObject{{"uid", 1024}, {"nickname", "Velkan"}}}});
        panel.setBalance(QStringLiteral("1234567500000000000000000"));
        QCOMPARE(panel.nicknameLabel(), nickname);
        QCOMPARE(panel.nicknameLabel()->text(), QStringLiteral("Velkan"));
        QCOMPARE(panel.balanceLabel()->text(), QStringLiteral("1,234,567.5"));

        QTRY_VERIFY_WITH_TIMEOUT(panel.sideBanner()->state() != NetworkImage::State::loading, kWait);
        QCOMPARE(panel.sideBanner()->state(), NetworkImage::State::loaded);
        // The profile part has a fixed height and the picture takes what is left of the 696.
        QCOMPARE(panel.sideBanner()->height(), 696 - Friends::kProfileHeight);
        // The content host serves the side banner only under its address with two slashes.
        QCOMPARE(m_services.requestsTo("/content/banner//bannerSideRight.png").size(), std::size_t{1});
        // The state alone does not show what is painted. A failed picture paints black, so a low
        // share means the real one is on screen.
        QVERIFY(blackShare(panel.sideBanner()->grab().toImage()) < 0.2);
    }

    void sideBannerThatFailsIsBlackWithItsCornerRounded()
    {
        // Set before the panel exists, so that its first request already meets the 404.
        m_services.faults().setStatus("/content/banner//bannerSideRight.png", 404);
        Friends panel(696, std::nullopt, std::nullopt);
        panel.show();
        QTRY_COMPARE_WITH_TIMEOUT(panel.sideBanner()->state(), NetworkImage::State::failed, kWait);
        const QImage image = panel.sideBanner()->grab().toImage();
        // The limit lies below 1 because samples may fall into the rounded corner.
        QVERIFY(blackShare(image) > 0.95);
        // The rounded corner shows what lies behind, not the black area.
        QVERIFY(image.pixelColor(image.width() - 1, image.height() - 1) != QColor(Qt::black));
        // The opposite corner at the bottom is square and stays black to its last pixel.
        QCOMPARE(image.pixelColor(0, image.height() - 1), QColor(Qt::black));
    }

    void bannerArea_data()
    {
        const QString content = QString::fromStdString(m_services.contentUrl());
        const QString main = content + "/banner/main-%1.png";
        const QString news = content + "/news/%1.html";
        const QString inspect = content + "/banner/banner_inspect.png";
        const QString trailer = content + "/news/trailer.html";
        const QStringList three{main.arg(1), main.arg(2), main.arg(3)};
        // State 1 means maintenance, and its notice is the link a click opens, if it is not empty.
        // State 0 counts as no maintenance even though it carries a notice.
        const QJsonObject notice{{"state", 1}, {"notice", "https://notice.example/closed"}};
        const QJsonObject silent{{"state", 1}, {"notice", ""}};
        const QJsonObject open{{"state", 0}, {"notice", "https://notice.example/closed"}};

        QTest::addColumn<QString>("mode");
        QTest::addColumn<std::optional<QJsonObject>>("maintenance");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<int>("cards"); // 0: the built-in picture
        QTest::addColumn<QStringList>("clickOpens");

        QTest::newRow("from the service")
            << "default" << std::optional<QJsonObject>() << three << 6 << QStringList{news.arg("season-one")};
        QTest::newRow("maintenance state 0 is none") << "default" << std::optional<QJsonObject>(open) << three
                                                     << 6 << QStringList{news.arg("season-one")};
        QTest::newRow("one main banner") << "one" << std::optional<QJsonObject>() << QStringList{main.arg(1)}
                                         << 6 << QStringList{news.arg("season-one")};
        // This row and the next two reach the same fallback by different roads: no answer found,
        // an answer with result false, and a good answer with empty lists. The carousel and the
        // cards both fall back to built-in pictures, and a click on the carousel opens the
        // trailer.
        QTest::newRow("banners missing") << "missing" << std::optional<QJsonObject>()
                                         << QStringList{"<built-in>"} << 0 << QStringList{trailer};
        QTest::newRow("result false") << "false" << std::optional<QJsonObject>() << QStringList{"<built-in>"}
                                      << 0 << QStringList{trailer};
        QTest::newRow("empty lists") << "empty" << std::optional<QJsonObject>() << QStringList{"<built-in>"}
                                     << 0 << QStringList{trailer};
        // Maintenance replaces the pages of the carousel only; the six cards still come from the
        // service.
        QTest::newRow("maintenance with a notice")
            << "default" << std::optional<QJsonObject>(notice) << QStringList{inspect} << 6
            << QStringList{"https://notice.example/closed"};
        QTest::newRow("maintenance with an empty notice")
            << "default" << std::optional<QJsonObject>(silent) << QStringList{inspect} << 6 << QStringList{};
    }

    void bannerArea()
    {
        QFETCH(QString, mode);
        QFETCH(std::optional<QJsonObject>, maintenance);
        QFETCH(QStringList, pages);
        QFETCH(int, cards);
        QFETCH(QStringList, clickOpens);
        sim::Banners banners = m_services.defaultBanners();
        // "one" and "empty" change the data, "missing" and "false" spoil the answer, and "default"
        // matches no branch and leaves everything as it is.
        if (mode == QStringLiteral("one")) {
            banners.main->resize(1);
        } else if (mode == QStringLiteral("empty")) {
            banners.main->clear();
            banners.list->clear();
        } else if (mode == QStringLiteral("missing")) {
            m_services.faults().setBannerFault(sim::BannerFault::notFound);
        } else if (mode == QStringLiteral("false")) {
            m_services.faults().setBannerFault(sim::BannerFault::resultFalse);
        }
        m_services.setBanners(banners);

        ImageBanner* carousel = showLayout(maintenance);
        QCOMPARE(imageUrlsOf(carousel->carousel()), pages);
        QCOMPARE(carousel->pager()->count(), pages.size());
        QCOMPARE(carousel->pager()->current(), 0);
        // With a single page there is nowhere to go, so both buttons and the automatic advance
        // must be off.
        const bool moving = pages.size() > 1;
        QCOMPARE(carousel->previousButton()->isEnabled(), moving);
        QCOMPARE(carousel->nextButton()->isEnabled(), moving);
        QCOMPARE(carousel->carousel()->isAutoPlaying(), moving);

        CardBanner* cardBanner = m_layout->cardBanner();
        QCOMPARE(cardBanner->cards().size(), cards);
        QCOMPARE(cardBanner->defaultImage() != nullptr, cards == 0);
        QVERIFY(cardBanner->height() >= BannerCard::kHeight);
        if (cards == 0) {
            QCOMPARE(cardBanner->defaultImage()->size(),
                     QSize(CardBanner::kDefaultWidth, BannerCard::kHeight));
            // This click must open nothing: the comparison of m_opened below expects the
            // carousel's link alone.
            QTest::mouseClick(cardBanner->defaultImage(), Qt::LeftButton);
        }

        QTRY_VERIFY_WITH_TIMEOUT(imagesSettled(m_layout.get()), kWait);
        for (const NetworkImage* image : m_layout->findChildren<NetworkImage*>()) {
            QCOMPARE(image->state(), NetworkImage::State::loaded);
        }
        QTest::mouseClick(carousel->carousel(), Qt::LeftButton, {}, carousel->carousel()->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(m_opened, clickOpens, 1000);
        // The comparison above passes at once when no link is expected, and stops at the first
        // match otherwise. The pause gives an unwanted second link time to show up.
        QTest::qWait(50);
        QCOMPARE(m_opened, clickOpens);
        // One answer serves both the carousel and the cards.
        QCOMPARE(m_services.requestsTo(kBannerPath).size(), std::size_t{1});
    }

    void maintenanceSwapsTheCarouselWithoutANewFetch()
    {
        ImageBanner* carousel = showLayout(std::nullopt);
        QCOMPARE(carousel->carousel()->count(), 3);
        // Moves to the last page so that the index lies outside the list once maintenance leaves a
        // single page.
        carousel->carousel()->slideTo(2);
        QTRY_COMPARE_WITH_TIMEOUT(carousel->currentIndex(), 2, kWait);

        m_layout->setMaintenance(QJsonObject{{"state", 1}, {"notice", ""}});
        QCOMPARE(imageUrlsOf(carousel->carousel()), QStringList{ApiPath::inspectBannerImage()});
        // The list shrank under the index: the pager marks the one banner there is.
        QCOMPARE(carousel->currentIndex(), 0);
        QCOMPARE(carousel->pager()->current(), 0);
        QVERIFY(!carousel->nextButton()->isEnabled());
        QVERIFY(!carousel->carousel()->isAutoPlaying());
        QCOMPARE(m_layout->cardBanner()->cards().size(), 6);

        // Ending maintenance brings the three banners back from the answer already held; the
        // request count below covers both swaps.
        m_layout->setMaintenance(QJsonObject{{"state", 0}, {"notice", ""}});
        QCOMPARE(carousel->carousel()->count(), 3);
        QVERIFY(carousel->carousel()->isAutoPlaying());
        QCOMPARE(m_services.requestsTo(kBannerPath).size(), std::size_t{1});
    }

    void carouselAdvancesWrapsAndPausesWhilePressed()
    {
        ImageBanner* banner = showLayout(std::nullopt);
        BannerCarousel* carousel = banner->carousel();
        QSignalSpy changes(banner, &ImageBanner::currentIndexChanged);
        // The first value is the time between advances, the second the length of a slide.
        banner->setTiming(200ms, 40ms);

        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, kWait);
        // From index 0 the carousel goes to 1 and 2, and then wraps to 0.
        QCOMPARE((QList<int>{changes[0][0].toInt(), changes[1][0].toInt(), changes[2][0].toInt()}),
                 (QList<int>{1, 2, 0}));
        // The press must not land in the middle of a slide, or the index noted below could still
        // be changing.
        QTRY_VERIFY_WITH_TIMEOUT(!carousel->isSliding(), kWait);

        // Held down, the carousel stands; let go, it moves on.
        QTest::mousePress(carousel, Qt::LeftButton, {}, carousel->rect().center());
        const int held = banner->currentIndex();
        const qsizetype changed = changes.size();
        // More than three intervals of 200 ms, so a carousel that kept running would have
        // advanced.
        QTest::qWait(700);
        QCOMPARE(changes.size(), changed);
        QCOMPARE(banner->currentIndex(), held);
        QVERIFY(!carousel->isAutoPlaying());
        QTest::mouseRelease(carousel, Qt::LeftButton, {}, carousel->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(banner->currentIndex(), (held + 1) % 3, kWait);
        // The press and release in place was a click on the banner in view.
        QCOMPARE(m_opened.size(), 1);
    }

    // The pages follow the pointer while it drags them; let go, they settle on a whole page. A press
    // that hardly moves is a click on the banner in view.
    void dragMovesTheCarousel_data()
    {
        // The drag as a share of the carousel's width, negative to the left. Dragging by -0.4
        // passes a third and settles on page 1; 0.4 goes back from page 0 and wraps to page 2;
        // -1.6 stands at 1.6 and settles on the nearest page, 2.
        QTest::addColumn<double>("pages");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("opens");
        QTest::newRow("left past a third: the next page") << -0.4 << 1 << false;
        QTest::newRow("right past a third: the page before") << 0.4 << 2 << false;
        QTest::newRow("left a little: back") << -0.25 << 0 << false;
        QTest::newRow("right a little: back") << 0.25 << 0 << false;
        QTest::newRow("left over one and a half: the nearest") << -1.6 << 2 << false;
        QTest::newRow("a click") << 0.0 << 0 << true;
    }
    void dragMovesTheCarousel()
    {
        QFETCH(double, pages);
        QFETCH(int, index);
        QFETCH(bool, opens);
        ImageBanner* banner = showLayout(std::nullopt);
        BannerCarousel* carousel = banner->carousel();
        banner->setTiming(300ms, 40ms);
        QCOMPARE(banner->currentIndex(), 0);
        QVERIFY(carousel->isAutoPlaying());

        const QPoint from = carousel->rect().center();
        const int distance = static_cast<int>(std::lround(pages * carousel->width()));
        QTest::mousePress(carousel, Qt::LeftButton, {}, from);
        // In steps, as a hand drags; the last one where the drag ends.
        for (int step = 1; step <= 4; ++step) {
            // The multiplication comes before the division, so the fourth step lands exactly on
            // distance, the value the checks below use.
            QTest::mouseMove(carousel, from + QPoint(distance * step / 4, 0));
        }
        QVERIFY(!carousel->isAutoPlaying());
        // The position is counted in pages and runs against the pointer: 400 pixels to the left on
        // a width of 1000 give 0.4.
        QCOMPARE(carousel->position(), -double(distance) / carousel->width());
        // The click row moves nothing, and at -1.6 the first page is already out of view, so both
        // are left out.
        if (distance != 0 && std::abs(pages) < 1) {
            // The first page moved with the pointer, its neighbour in the gap it left.
            QCOMPARE(carousel->pages()[0]->geometry(), carousel->rect().translated(distance, 0));
            // A drag to the left opens a gap on the right, filled by page 1; a drag to the right
            // is filled by the last page, 2. On a width of 1000, 400 pixels put the neighbour at
            // 600 or at -600.
            QWidget* neighbour = carousel->pages()[distance < 0 ? 1 : 2];
            QVERIFY(neighbour->isVisible());
            QCOMPARE(neighbour->x(),
                     distance < 0 ? distance + carousel->width() : distance - carousel->width());
        }
        // Held still, the automatic advance waits.
        QTest::qWait(500);
        QCOMPARE(carousel->position(), -double(distance) / carousel->width());
        QTest::mouseRelease(carousel, Qt::LeftButton, {}, from + QPoint(distance, 0));
        // The advance runs again; slowed down, so that it does not move on before the checks below.
        QVERIFY(carousel->isAutoPlaying());
        banner->setTiming(1h, 40ms);

        QTRY_VERIFY_WITH_TIMEOUT(!carousel->isSliding(), kWait);
        QCOMPARE(banner->currentIndex(), index);
        QCOMPARE(banner->pager()->current(), index);
        QCOMPARE(carousel->pages()[index]->geometry(), carousel->rect());
        // A drag opens no link, even one that falls back to the page it started from.
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
    }

    void buttonsAndPagerMoveTheCarousel()
    {
        ImageBanner* banner = showLayout(std::nullopt);
        BannerCarousel* carousel = banner->carousel();
        // An hour between advances leaves the clicks as the only cause of movement.
        banner->setTiming(1h, 40ms);
        // Each move has to end before the next click, so that every step starts from a whole page.
        const auto settle = [&] { QTRY_VERIFY_WITH_TIMEOUT(!carousel->isSliding(), kWait); };

        QTest::mouseClick(banner->previousButton(), Qt::LeftButton);
        settle();
        // Going back from page 0 wraps to the last page, and the next click wraps forward to 0
        // again.
        QCOMPARE(banner->currentIndex(), 2);
        QTest::mouseClick(banner->nextButton(), Qt::LeftButton);
        settle();
        QCOMPARE(banner->currentIndex(), 0);
        QTest::mouseClick(banner->pager(), Qt::LeftButton, {}, banner->pager()->barRect(1).center());
        settle();
        QCOMPARE(banner->currentIndex(), 1);
        QCOMPARE(banner->pager()->current(), 1);
        // The banner in view is the one at the index, filling the carousel.
        QWidget* shown = carousel->pages()[1];
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->geometry(), carousel->rect());
        // At rest the other pages are hidden, not merely covered.
        QVERIFY(!carousel->pages()[0]->isVisible() && !carousel->pages()[2]->isVisible());
    }

    void singleBannerStandsStill()
    {
        sim::Banners banners = m_services.defaultBanners();
        banners.main->resize(1);
        m_services.setBanners(banners);
        ImageBanner* banner = showLayout(std::nullopt);
        QSignalSpy changes(banner, &ImageBanner::currentIndexChanged);
        banner->setTiming(100ms, 20ms);
        // The button is disabled and bar 0 marks the page already shown, so neither click may
        // cause a change.
        QTest::mouseClick(banner->nextButton(), Qt::LeftButton);
        QTest::mouseClick(banner->pager(), Qt::LeftButton, {}, banner->pager()->barRect(0).center());
        // Four intervals of 100 ms, in which a running advance would have moved.
        QTest::qWait(400);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(banner->currentIndex(), 0);
        QCOMPARE(banner->pager()->count(), 1);
        QVERIFY(!banner->carousel()->isSliding());
        QCOMPARE(banner->carousel()->pages()[0]->geometry(), banner->carousel()->rect());
    }

    void imageThatFailsIsBlackAndStillOpensItsLink()
    {
        // Two ways for a picture to fail: the third main banner gets a blank address, while the
        // second and the first card get a 404.
        sim::Banners banners = m_services.defaultBanners();
        (*banners.main)[2].imgUrl = "   ";
        m_services.setBanners(banners);
        m_services.faults().setStatus("/content/banner/main-2.png", 404);
        m_services.faults().setStatus("/content/banner/card-1.png", 404);
        ImageBanner* banner = showLayout(std::nullopt);
        banner->setTiming(1h, 20ms);
        QTRY_VERIFY_WITH_TIMEOUT(imagesSettled(m_layout.get()), kWait);

        BannerCarousel* carousel = banner->carousel();
        const QList<NetworkImage::State> states{NetworkImage::State::loaded, NetworkImage::State::failed,
                                                NetworkImage::State::failed};
        for (int index = 0; index < 3; ++index) {
            // Each page is brought into view first, since the grab shows what the carousel
            // displays at that moment.
            carousel->slideTo(index);
            QTRY_VERIFY_WITH_TIMEOUT(!carousel->isSliding() && banner->currentIndex() == index, kWait);
            QCOMPARE(qobject_cast<NetworkImage*>(carousel->pages()[index])->state(), states[index]);
            const double black = blackShare(carousel->grab().toImage());
            QVERIFY2(states[index] == NetworkImage::State::failed ? black > 0.95 : black < 0.2,
                     qPrintable(QString::number(black)));
        }
        // The loop ended on page 2, the one with the blank address; its link is the first of the
        // two expected below.
        QTest::mouseClick(carousel, Qt::LeftButton, {}, carousel->rect().center());

        BannerCard* card = m_layout->cardBanner()->cards().first();
        QCOMPARE(card->image()->state(), NetworkImage::State::failed);
        QVERIFY(blackShare(card->image()->grab().toImage()) > 0.95);
        QTest::mouseClick(card, Qt::LeftButton);
        const QString news = QString::fromStdString(m_services.contentUrl()) + "/news/%1.html";
        QTRY_COMPARE_WITH_TIMEOUT(m_opened, (QStringList{news.arg("patch-notes"), news.arg("weekend-event")}),
                                  1000);
    }

    void cardClickOpensItsLink()
    {
        showLayout(std::nullopt);
        const QList<BannerCard*> cards = m_layout->cardBanner()->cards();
        QCOMPARE(cards.size(), 6);
        // Cards run left to right and wrap: the box is wide enough for four in a line.
        QCOMPARE(cards[1]->pos(), QPoint(BannerCard::kWidth, 0));
        // The whole cards that fit in one line; counting from 0, the card with that number is the
        // first of the second line.
        const int perLine = m_layout->cardBanner()->width() / BannerCard::kWidth;
        QCOMPARE(cards[perLine]->pos(), QPoint(0, BannerCard::kHeight));
        // The title is checked first, to tie the link opened below to the card that was clicked.
        QCOMPARE(cards[3]->title()->text(), QStringLiteral("Guide for new players"));
        QTest::mouseClick(cards[3], Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_opened, QStringList{QString::fromStdString(m_services.contentUrl()) + "/news/guide.html"},
            1000);
    }

    void picturesComeFromTheDiskCacheOnTheNextStart()
    {
        showLayout(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(imagesSettled(m_layout.get()), kWait);
        // The first layout is destroyed so that its widgets cannot hand their pictures on; what
        // the next one shows must come from the cache folder.
        m_layout.reset();
        const std::size_t fetched = m_services.requestsTo("/content/banner/main-1.png").size();
        QCOMPARE(fetched, std::size_t{1});

        // A new start: nothing in memory, and the content host would not answer any more.
        ImageCache::instance().clearMemory();
        m_services.faults().setStatus("/content/banner/main-1.png", 404);
        showLayout(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(imagesSettled(m_layout.get()), kWait);
        auto* first = qobject_cast<NetworkImage*>(m_layout->imageBanner()->carousel()->pages()[0]);
        QCOMPARE(first->state(), NetworkImage::State::loaded);
        // An unchanged count shows that the host was not asked again, not even in vain.
        QCOMPARE(m_services.requestsTo("/content/banner/main-1.png").size(), fetched);
    }

private:
    // Replaces any earlier layout. The returned pointer belongs to m_layout and ends with it, at
    // the next call or in cleanup().
    ImageBanner* showLayout(const std::optional<QJsonObject>& maintenance)
    {
        m_layout = std::make_unique<ContentLayout>(kBoxHeight, maintenance);
        m_layout->resize(1006, kBoxHeight);
        // The spy is attached before show(), so that a request that ends early is still counted.
        QSignalSpy finished(m_layout.get(), &ContentLayout::bannerInfoFinished);
        m_layout->show();
        // The state and the signal tell the same.
        if (!QTest::qWaitFor([this] { return m_layout->bannerInfoEnded(); }, kWait) || finished.size() != 1) {
            // QVERIFY cannot be used here, since it returns without a value. Going on would only
            // make the checks that follow fail for an unclear reason.
            qFatal("the banner request did not end");
        }
        return m_layout->imageBanner();
    }

    // Members are destroyed in reverse order: the layout goes first, while the services it talks
    // to still exist, and the home folder last.
    test::TestHome m_home;
    sim::Services m_services;
    QStringList m_opened;
    std::unique_ptr<ContentLayout> m_layout;
};

// Widgets and grabbed pictures need a full application object, unlike the settings tests, which
// run without a GUI.
QTEST_MAIN(TestBanners)
#include "test_banners.moc"
