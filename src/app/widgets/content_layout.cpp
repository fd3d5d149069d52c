/*
 * Shows the logo artwork beside a scrolling column of banners and fills that column from one
 * network request. The constructor builds both banner widgets from whatever is known at that
 * point, then starts getBannerInfo(), which stores the two lists, hands them to the widgets and
 * reports the end by flag and signal. The carousel's content depends on two things that can change
 * independently, the maintenance entry and the fetched main list, so both update paths go through
 * carouselBanners() instead of passing a list directly.
 */
#include "app/widgets/content_layout.h"

#include <QHBoxLayout>
#include <QImage>
#include <QJsonValue>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/error_report.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/widgets/card_banner.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/network_image.h"
#include "platform/assets.h"
#include "platform/task.h"

namespace velk {

namespace {
constexpr int kRadius = 4;
constexpr int kEffectHeight = 186;
constexpr int kLogoSize = 96;
constexpr int kContentMargin = 20;

// The column at the left: the side artwork, and over its top the sheen, the logo and the name.
class LogoColumn : public QWidget {
public:
    LogoColumn()
        : m_base(ScaledCover::fromFile(assets::path(QStringLiteral("images/bannerSideLeftBase.png"))))
        , m_effect(ScaledCover::fromFile(assets::path(QStringLiteral("images/bannerSideLeftEffect.png"))))
        , m_logo(ScaledCover::fromFile(assets::path(QStringLiteral("images/logo_large.png"))))
    {
        setFixedWidth(ContentLayout::kLogoWidth);
        // A child widget, so it is painted after this column's own paintEvent() and lies above the
        // artwork.
        auto* name = new CustomText(Messages::text("appName"),
                                    TextStyle{.colour = Qt::white,
                                              .size = 18,
                                              .height = 1.0,
                                              .weight = 700,
                                              .alignment = Qt::AlignHCenter | Qt::AlignTop,
                                              .overflow = TextOverflow::ellipsis,
                                              .maxLines = 1,
                                              .shadows = {{QColor(0, 0, 0, 90), QPointF(0, 1)}}},
                                    this);
        // Starts at 186 - 52 = 134 and ends at 162, which is below the logo (26 to 122) and still
        // within the sheen.
        name->setGeometry(0, kEffectHeight - 52, ContentLayout::kLogoWidth, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Rounded like the box it sits in, on the left.
        QPainterPath clip;
        // Widened by the radius on the right, so the right-hand corners fall outside the widget
        // and only the left ones look rounded: at a width of 185 the path runs to 189.
        clip.addRoundedRect(QRectF(rect()).adjusted(0, 0, kRadius, 0), kRadius, kRadius);
        painter.setClipPath(clip);
        const qreal ratio = devicePixelRatioF();
        // Painted from back to front: base, sheen, logo. A different order would hide the logo or
        // lose the sheen.
        painter.drawImage(QPoint(0, 0), m_base.at(size(), ratio));
        painter.drawImage(QPoint(0, 0), m_effect.at(QSize(width(), kEffectHeight), ratio));
        painter.drawImage(QPoint((width() - kLogoSize) / 2, 26),
                          m_logo.at(QSize(kLogoSize, kLogoSize), ratio));
    }

private:
    // The artworks, each scaled for the box it covers at the screen's pixel ratio.
    ScaledCover m_base;
    ScaledCover m_effect;
    ScaledCover m_logo;
};
} // namespace

ContentLayout::ContentLayout(int height, std::optional<QJsonObject> maintenance, QWidget* parent)
    : QWidget(parent)
    , m_maintenance(std::move(maintenance))
{
    setFixedHeight(height);

    // The main list is still empty here, so the carousel starts with the maintenance banner or
    // with nothing.
    m_imageBanner = new ImageBanner(carouselBanners());
    m_cardBanner = new CardBanner(m_cards);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    column->setSpacing(kContentMargin);
    column->addWidget(m_imageBanner);
    column->addWidget(m_cardBanner, 0, Qt::AlignLeft | Qt::AlignTop);
    // Takes up the spare height, which keeps the banners at the top when the area is taller than
    // they are.
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which matters because the horizontal scroll bar is
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No stop of its own for Tab: it scrolls to the banner that Tab reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The panel behind shows through the column; only the scroll bar is drawn.
    scroll->setAttribute(Qt::WA_NoSystemBackground, false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // After setWidget(), which turns the filling on and would paint the palette's light colour.
    content->setAutoFillBackground(false);

    auto* row = new QHBoxLayout(this);
    // Inside the border.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    row->addWidget(new LogoColumn);
    row->addWidget(scroll, 1);

    // Last, because the task writes its result into the two banner widgets created above.
    startTask(getBannerInfo(), QStringLiteral("fetching the banners"));
}

void ContentLayout::setMaintenance(std::optional<QJsonObject> maintenance)
{
    // Stored before the next line, since carouselBanners() reads the member.
    m_maintenance = std::move(maintenance);
    m_imageBanner->setBanners(carouselBanners());
}

void ContentLayout::setBoxHeight(int height)
{
    setFixedHeight(height);
}

Banner ContentLayout::inspectBanner(const std::optional<QJsonObject>& maintenance)
{
    // Without an entry, or when "notice" is not a string, the link is empty; the image is set in
    // either case.
    const QJsonValue notice = maintenance ? maintenance->value(QStringLiteral("notice")) : QJsonValue();
    return Banner{{QStringLiteral("linkUrl"), notice.isString() ? notice.toString() : QString()},
                  {QStringLiteral("imgUrl"), ApiPath::inspectBannerImage()}};
}

BannerList ContentLayout::carouselBanners() const
{
    // Only the JSON number 1 counts as maintenance. A missing entry, a missing "state" or the
    // string "1" all fall through to the main list.
    const QJsonValue state = m_maintenance ? m_maintenance->value(QStringLiteral("state")) : QJsonValue();
    if (state.isDouble() && state.toDouble() == 1) {
        return {inspectBanner(m_maintenance)};
    }
    return m_main;
}

QCoro::Task<void> ContentLayout::getBannerInfo()
{
    // The widget can be destroyed while the request is pending, so no member may be touched after
    // the await until this pointer has been checked.
    QPointer<ContentLayout> self(this);
    const QString url = ApiPath::bannerApi(AuthModule::currentEnv());
    const ApiResult result = co_await ApiMethod::get(url);
    // Comes before the check of self and uses no member, so a failure is reported even if the
    // widget is gone.
    ErrorModule::reportFailure(result);
    const std::optional<HttpResponse> response = result.answer();
    if (!self) {
        co_return;
    }
    // No answer, or a body that is not an object, becomes an empty object. It then fails the test
    // below and the lists stay as they were.
    const QJsonObject body = response ? response->data.toObject() : QJsonObject();
    const QJsonValue data = body.value(QStringLiteral("data"));
    // "result" must be the JSON value true; 1 or "true" does not pass.
    if (body.value(QStringLiteral("result")) == QJsonValue(true) && !data.isUndefined() && !data.isNull()) {
        m_main = banner::listOf(data.toObject().value(QStringLiteral("main")));
        m_cards = banner::listOf(data.toObject().value(QStringLiteral("list")));
        // Goes through carouselBanners() because maintenance may be in force by now. The news then
        // waits in m_main until setMaintenance() ends it.
        m_imageBanner->setBanners(carouselBanners());
        m_cardBanner->setBanners(m_cards);
    }
    // Set before the signal, so a slot that asks bannerInfoEnded() already gets true.
    m_bannerInfoEnded = true;
    emit bannerInfoFinished();
}

void ContentLayout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half a pixel so that the one pixel wide line covers exactly the outermost
    // pixels, the ones the layout's margins leave free.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

} // namespace velk
