#include "app/widgets/common/circle_image.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/assets.h"

namespace velk {

CircleImage::CircleImage(const QString& asset, int size, std::optional<QColor> fill, QWidget* parent)
    : QWidget(parent)
    , m_cover(ScaledCover::fromFile(assets::path(asset)))
    , m_fill(fill)
{
    setFixedSize(size, size);
}

void CircleImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
    if (m_fill) {
        painter.fillPath(circle, *m_fill);
    }
    painter.drawImage(QPoint(0, 0), shownImage(devicePixelRatioF()));
}

QImage CircleImage::shownImage(qreal ratio) const
{
    return m_cover.at(size(), ratio);
}

} // namespace velk
