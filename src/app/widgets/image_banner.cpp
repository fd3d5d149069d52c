#include "app/widgets/image_banner.h"

#include <cmath>

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/config/svg_icons.h"
#include "app/config/theme.h"
#include "app/rest_api/api_path.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/icon_label.h"
#include "app/widgets/common/keyboard_focus.h"
#include "app/widgets/network_image.h"

namespace velk {

namespace {
constexpr std::chrono::milliseconds kAutoPlayInterval{3000};
// A press that moves further than this is not a click.
constexpr int kClickSlop = 8;

constexpr int kBarWidth = 24;
constexpr int kBarHeight = 4;
constexpr int kBarGap = 8;
constexpr int kPagerHeight = 16;

const QColor kArrow(Qt::white);
const QColor kArrowDimmed(255, 255, 255, 51);

// Starts quickly and settles gently, as a page flicked by hand does.
QEasingCurve slideCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return curve;
}

int wrapped(int index, int count)
{
    return count == 0 ? 0 : ((index % count) + count) % count;
}

// The built-in banner names its picture the way the asset folder is shipped ("assets/images/…");
// installed, the folder is data/ beside the executable.
QString assetName(const QString& imgUrl)
{
    const QString prefix = QStringLiteral("assets/");
    return imgUrl.startsWith(prefix) ? imgUrl.mid(prefix.size()) : imgUrl;
}
} // namespace

BannerCarousel::BannerCarousel(QWidget* parent)
    : QWidget(parent)
{
    m_autoTimer.setInterval(kAutoPlayInterval);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(kSlideFrame);
    connect(&m_frameTimer, &QTimer::timeout, this, &BannerCarousel::slideFrame);
    connect(&m_autoTimer, &QTimer::timeout, this, [this] { slideBy(1); });
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached with Tab only: a click or a drag must not stop the pages from advancing.
    setFocusPolicy(Qt::TabFocus);
    keyboardFocus::track();
    accessibility::setNameKey(this, "a11yMainBanners");
    m_focusMark = new QWidget(this);
    m_focusMark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_focusMark->setAttribute(Qt::WA_StyledBackground);
    m_focusMark->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 28);"));
    m_focusMark->hide();
}

void BannerCarousel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        slideBy(-1);
        break;
    case Qt::Key_Right:
        slideBy(1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!m_pages.isEmpty() && !event->isAutoRepeat()) {
            emit pageClicked(m_index);
        }
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void BannerCarousel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Only the keyboard's arrival counts: the window hands its first focus out by itself, and
    // hands it on when the focused control disappears.
    if (!keyboardFocus::fromKeyboard(event)) {
        return;
    }
    // A player reading with the keyboard is not overtaken by the next page.
    m_keyboardFocus = true;
    m_autoTimer.stop();
    m_focusMark->setGeometry(rect());
    m_focusMark->raise();
    m_focusMark->show();
}

void BannerCarousel::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_focusMark->hide();
    m_keyboardFocus = false;
    resumeAutoPlay();
}

void BannerCarousel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shown = true;
    resumeAutoPlay();
}

void BannerCarousel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    // Nobody sees the pages move: a slide on its way is done at once.
    if (isSliding()) {
        stopSlide();
        setPosition(m_slideTo);
    }
    resumeAutoPlay();
}

void BannerCarousel::paintEvent(QPaintEvent* event)
{
    // What lies behind: the panel, which is of the background's colour wherever the carousel sits.
    QPainter painter(this);
    painter.fillRect(event->rect(), Themes::defaultTheme().background);
}

void BannerCarousel::setPages(QList<QWidget*> pages, int index, bool endless)
{
    stopSlide();
    qDeleteAll(m_pages);
    m_pages = std::move(pages);
    for (QWidget* page : m_pages) {
        page->setParent(this);
        // The carousel takes the presses: they pause the automatic advance and open links.
        page->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_endless = endless;
    m_index = m_pages.isEmpty() ? 0 : std::clamp(index, 0, count() - 1);
    m_position = m_index;
    place();
    m_focusMark->raise();
}

void BannerCarousel::setPosition(qreal position)
{
    m_position = position;
    place();
    if (m_pages.isEmpty()) {
        return;
    }
    // The page most in view is the current one, as soon as it is more than half in.
    const int index = wrapped(static_cast<int>(std::lround(position)), count());
    if (index != m_index) {
        m_index = index;
        emit pageChanged(index);
    }
}

void BannerCarousel::slideBy(int pages)
{
    if (m_pages.isEmpty()) {
        return;
    }
    // A slide on its way is continued to its own end plus the new step.
    const qreal from = m_position;
    qreal target = (isSliding() ? m_slideTo : std::round(m_position)) + pages;
    if (!m_endless) {
        target = std::clamp(target, 0.0, static_cast<qreal>(count() - 1));
    }
    if (target == from) {
        return;
    }
    slideToPosition(target);
}

void BannerCarousel::slideToPosition(qreal target)
{
    m_slideFrom = m_position;
    m_slideTo = target;
    m_slideClock.start();
    m_frameTimer.start();
}

void BannerCarousel::stopSlide()
{
    m_frameTimer.stop();
}

void BannerCarousel::slideFrame()
{
    static const QEasingCurve curve = slideCurve();
    const qreal progress =
        m_slide.count() > 0 ? std::min(1.0, qreal(m_slideClock.elapsed()) / qreal(m_slide.count())) : 1.0;
    if (progress >= 1.0) {
        stopSlide();
        setPosition(m_slideTo);
        return;
    }
    setPosition(m_slideFrom + (m_slideTo - m_slideFrom) * curve.valueForProgress(progress));
}

void BannerCarousel::slideTo(int index)
{
    if (m_pages.isEmpty()) {
        return;
    }
    const int target = std::clamp(index, 0, count() - 1);
    const int from =
        isSliding() ? wrapped(static_cast<int>(m_slideTo), count()) : m_index;
    slideBy(target - from);
}

bool BannerCarousel::isSliding() const
{
    return m_frameTimer.isActive();
}

void BannerCarousel::setAutoPlay(bool on)
{
    m_autoPlay = on;
    resumeAutoPlay();
}

void BannerCarousel::resumeAutoPlay()
{
    if (m_autoPlay && m_shown && !m_pressed && !m_keyboardFocus) {
        m_autoTimer.start();
    } else {
        m_autoTimer.stop();
    }
}

void BannerCarousel::setTiming(std::chrono::milliseconds interval, std::chrono::milliseconds slide)
{
    m_slide = slide;
    m_autoTimer.setInterval(interval);
    setAutoPlay(m_autoPlay);
}

void BannerCarousel::resizeEvent(QResizeEvent*)
{
    place();
}

void BannerCarousel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressedAt = event->position().toPoint();
    m_autoTimer.stop();
    // A slide on its way stops under the pointer, which takes the pages from where they are.
    stopSlide();
    m_pressedPosition = m_position;
}

void BannerCarousel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || width() <= 0) {
        return;
    }
    const int moved = event->position().toPoint().x() - m_pressedAt.x();
    if (!m_dragging && std::abs(moved) <= kClickSlop) {
        return;
    }
    m_dragging = true;
    qreal position = m_pressedPosition - qreal(moved) / width();
    if (!m_endless) {
        position = std::clamp(position, 0.0, static_cast<qreal>(std::max(0, count() - 1)));
    }
    setPosition(position);
}

void BannerCarousel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    m_pressed = false;
    resumeAutoPlay();
    const QPoint at = event->position().toPoint();
    if (!m_dragging) {
        if (rect().contains(at) && (at - m_pressedAt).manhattanLength() <= kClickSlop && !m_pages.isEmpty()) {
            emit pageClicked(m_index);
        }
        // A press on a slide under way stopped it; it settles where it was going.
        if (m_position != std::round(m_position)) {
            slideToPosition(std::round(m_position));
        }
        return;
    }
    m_dragging = false;
    const qreal start = std::round(m_pressedPosition);
    qreal target = std::round(m_position);
    const qreal dragged = m_position - m_pressedPosition;
    if (target == start && std::abs(dragged) > 1.0 / 3) {
        target += dragged > 0 ? 1 : -1;
    }
    if (!m_endless) {
        target = std::clamp(target, 0.0, static_cast<qreal>(std::max(0, count() - 1)));
    }
    if (target != m_position) {
        slideToPosition(target);
    }
}

void BannerCarousel::place()
{
    const int n = count();
    for (int i = 0; i < n; ++i) {
        qreal offset = i - m_position;
        if (m_endless) {
            // The copy of the page nearest to the view: the first follows the last and vice versa.
            offset -= n * std::floor((offset + n / 2.0) / n);
        }
        QWidget* page = m_pages[i];
        const bool inView = std::abs(offset) < 1.0;
        if (inView) {
            page->setGeometry(static_cast<int>(std::lround(offset * width())), 0, width(), height());
        }
        page->setVisible(inView);
    }
}

BannerPager::BannerPager(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kPagerHeight);
    setCursor(Qt::PointingHandCursor);
}

void BannerPager::setCount(int count)
{
    m_count = count;
    updateGeometry();
    update();
}

void BannerPager::setCurrent(int index)
{
    m_current = index;
    update();
}

QRect BannerPager::barRect(int index) const
{
    const int total = m_count * kBarWidth + std::max(0, m_count - 1) * kBarGap;
    const int left = (width() - total) / 2 + index * (kBarWidth + kBarGap);
    return QRect(left, (height() - kBarHeight) / 2, kBarWidth, kBarHeight);
}

QSize BannerPager::sizeHint() const
{
    return QSize(m_count * kBarWidth + std::max(0, m_count - 1) * kBarGap, kPagerHeight);
}

void BannerPager::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_count; ++i) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(barRect(i)), kBarHeight / 2.0, kBarHeight / 2.0);
        painter.fillPath(bar, i == m_current ? QColor(Qt::white) : QColor(255, 255, 255, 64));
    }
}

void BannerPager::mousePressEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x();
    for (int i = 0; i < m_count; ++i) {
        // The whole height and half the gap on either side count, so a thin bar is easy to hit.
        const QRect bar = barRect(i);
        if (x >= bar.left() - kBarGap / 2 && x <= bar.right() + kBarGap / 2) {
            emit barPressed(i);
            return;
        }
    }
}

ImageBanner::ImageBanner(BannerList banners, QWidget* parent)
    : QWidget(parent)
    , m_banners(std::move(banners))
{
    m_carousel = new BannerCarousel;
    m_carousel->setFixedSize(kCarouselWidth, kCarouselHeight);
    m_pager = new BannerPager;

    m_previousIcon = new IconLabel(CustomIcons::prev(kArrowDimmed));
    m_nextIcon = new IconLabel(CustomIcons::next(kArrowDimmed));
    m_previous =
        new CustomButton(ButtonType::widget, ButtonOptions{.onPressed = [this] { m_carousel->slideBy(-1); },
                                                           .width = 40,
                                                           .child = m_previousIcon});
    m_next = new CustomButton(
        ButtonType::widget,
        ButtonOptions{.onPressed = [this] { m_carousel->slideBy(1); }, .width = 40, .child = m_nextIcon});
    m_carousel->setObjectName(QStringLiteral("bannerCarousel"));
    m_previous->setObjectName(QStringLiteral("previousBanner"));
    m_next->setObjectName(QStringLiteral("nextBanner"));
    accessibility::setNameKey(m_previous, "a11yPreviousBanner");
    accessibility::setNameKey(m_next, "a11yNextBanner");

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch();
    row->addWidget(m_previous, 0, Qt::AlignVCenter);
    row->addWidget(m_carousel);
    row->addWidget(m_next, 0, Qt::AlignVCenter);
    row->addStretch();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(row);
    column->addWidget(m_pager);

    connect(m_carousel, &BannerCarousel::pageChanged, this, [this](int index) {
        m_index = index;
        m_pager->setCurrent(index);
        emit currentIndexChanged(index);
    });
    connect(m_carousel, &BannerCarousel::pageClicked, this, [this](int index) {
        const BannerList shown = shownBanners();
        if (index >= 0 && index < shown.size()) {
            banner::open(shown[index]);
        }
    });
    connect(m_pager, &BannerPager::barPressed, m_carousel, &BannerCarousel::slideTo);
    rebuild();
}

BannerList ImageBanner::defaultBanners()
{
    // The trailer page lives on the content host, the one address every build configures for
    // all environments.
    return {
        Banner{{QStringLiteral("imgUrl"), QStringLiteral("assets/images/bannerMainTrailer.png")},
               {QStringLiteral("linkUrl"), ApiPath::hosts().content + QStringLiteral("/news/trailer.html")}}};
}

BannerList ImageBanner::shownBanners() const
{
    return m_banners.isEmpty() ? defaultBanners() : m_banners;
}

void ImageBanner::setBanners(BannerList banners)
{
    if (banners == m_banners) {
        return;
    }
    m_banners = std::move(banners);
    rebuild();
}

void ImageBanner::setTiming(std::chrono::milliseconds interval, std::chrono::milliseconds slide)
{
    m_carousel->setTiming(interval, slide);
}

void ImageBanner::rebuild()
{
    const BannerList shown = shownBanners();
    const bool own = !m_banners.isEmpty();
    QList<QWidget*> pages;
    for (const Banner& banner : shown) {
        if (own) {
            pages.append(new NetworkImage(banner::textOf(banner, "imgUrl")));
        } else {
            pages.append(
                CoverImage::fromAsset(assetName(banner::textOf(banner, "imgUrl").value_or(QString()))));
        }
    }
    // A list that shrank below the current index starts over at its first banner, so that the
    // pager always marks the banner in view.
    if (m_index >= shown.size()) {
        m_index = 0;
        emit currentIndexChanged(0);
    }
    const bool moving = m_banners.size() > 1;
    m_carousel->setPages(pages, m_index, moving);
    m_carousel->setAutoPlay(moving);
    m_pager->setCount(static_cast<int>(shown.size()));
    m_pager->setCurrent(m_index);
    setArrows(shown.size() >= 2);
}

void ImageBanner::setArrows(bool enabled)
{
    m_previous->setDisabled(!enabled);
    m_next->setDisabled(!enabled);
    m_previousIcon->setIcon(CustomIcons::prev(enabled ? kArrow : kArrowDimmed));
    m_nextIcon->setIcon(CustomIcons::next(enabled ? kArrow : kArrowDimmed));
}

} // namespace velk
