#include "app/widgets/card_banner.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/network_image.h"

namespace velk {

namespace {
constexpr int kInset = (BannerCard::kWidth - BannerCard::kImageWidth) / 2;
constexpr int kTitleGap = 8;
} // namespace

BannerCard::BannerCard(Banner banner, QWidget* parent)
    : QWidget(parent)
    , m_banner(std::move(banner))
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("bannerCard"));
    m_image = new NetworkImage(banner::textOf(m_banner, "imgUrl"), this);
    m_image->setGeometry(kInset, kInset, kImageWidth, kImageHeight);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int titleTop = kInset + kImageHeight + kTitleGap;
    m_title = new CustomText(banner::textOf(m_banner, "title").value_or(QString()),
                             TextStyle{.colour = QColor(255, 255, 255, 217),
                                       .size = 14,
                                       .height = 1.3,
                                       .weight = 500,
                                       .alignment = Qt::AlignLeft | Qt::AlignTop,
                                       .overflow = TextOverflow::ellipsis,
                                       .maxLines = 2,
                                       .shadows = {}},
                             this);
    m_title->setGeometry(kInset, titleTop, kImageWidth, kHeight - titleTop);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BannerCard::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void BannerCard::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click) {
        banner::open(m_banner);
    }
}

void BannerCard::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat()) {
        banner::open(m_banner);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BannerCard::paintEvent(QPaintEvent*)
{
    if (!hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(box, QColor(255, 255, 255, 28));
}

CardBanner::CardBanner(BannerList banners, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cardBanner"));
    accessibility::setNameKey(this, "a11yCardBanners");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setBanners(std::move(banners));
}

void CardBanner::setBanners(BannerList banners)
{
    m_banners = std::move(banners);
    qDeleteAll(m_cards);
    m_cards.clear();
    delete m_default;
    m_default = nullptr;
    if (m_banners.isEmpty()) {
        m_default = CoverImage::fromAsset(QStringLiteral("images/bannerListDefault.png"), this);
        m_default->show();
    } else {
        for (const Banner& banner : m_banners) {
            auto* card = new BannerCard(banner, this);
            card->show();
            m_cards.append(card);
        }
    }
    updateGeometry();
    place();
}

int CardBanner::columns(int width) const
{
    return std::max(1, width / BannerCard::kWidth);
}

int CardBanner::heightForWidth(int width) const
{
    if (m_cards.isEmpty()) {
        return BannerCard::kHeight;
    }
    const int perLine = columns(width);
    const int lines = (static_cast<int>(m_cards.size()) + perLine - 1) / perLine;
    return std::max(1, lines) * BannerCard::kHeight;
}

QSize CardBanner::sizeHint() const
{
    const int width =
        m_cards.isEmpty() ? kDefaultWidth : BannerCard::kWidth * static_cast<int>(m_cards.size());
    return QSize(width, BannerCard::kHeight);
}

QSize CardBanner::minimumSizeHint() const
{
    return QSize(BannerCard::kWidth, BannerCard::kHeight);
}

void CardBanner::resizeEvent(QResizeEvent*)
{
    place();
}

void CardBanner::place()
{
    if (m_default) {
        m_default->setGeometry(0, 0, kDefaultWidth, BannerCard::kHeight);
        return;
    }
    const int perLine = columns(width());
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->move((i % perLine) * BannerCard::kWidth, (i / perLine) * BannerCard::kHeight);
    }
}

} // namespace velk
