/*
 * Paints a dark panel around an optional child and gives it a shadow. shape() supplies the outline
 * for both the background and the shadow, so the two match at whatever size they are drawn.
 */
#include "app/widgets/content_wrapper.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/config/theme.h"
#include "app/widgets/drop_shadow.h"

namespace velk {

ContentWrapper::ContentWrapper(QWidget* child, bool onRight, int height, QWidget* parent)
    : QWidget(parent)
    , m_onRight(onRight)
{
    setFixedHeight(height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
    // Not stored: the shadow becomes a sibling of this panel and deletes itself when the panel is
    // destroyed.
    new DropShadow(
        this, [onRight](QSizeF size) { return shape(size, onRight); },
        DropShadow::Look{.colour = QColor(0, 0, 0, 64), .offset = QPointF(0, 4), .blurRadius = 4});
}

QPainterPath ContentWrapper::shape(QSizeF size, bool onRight)
{
    const QRectF box(QPointF(0, 0), size);
    const qreal r = kRadius;
    QPainterPath path;
    path.moveTo(box.topLeft());
    path.lineTo(box.topRight());
    if (onRight) {
        path.lineTo(box.right(), box.bottom() - r);
        // Qt counts angles anticlockwise from three o'clock, so -90 turns clockwise from the right
        // edge to the bottom. In a 100 by 50 box the arc runs from (100, 33) to (83, 50).
        path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(box.bottomLeft());
    } else {
        path.lineTo(box.bottomRight());
        path.lineTo(box.left() + r, box.bottom());
        // From the bottom (270) clockwise to the left edge (180): (17, 50) to (0, 33) in the same
        // box.
        path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    }
    path.closeSubpath();
    return path;
}

void ContentWrapper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape(size(), m_onRight), Themes::defaultTheme().background);
    // The light edge along the top: white at 20 %, half a pixel high.
    painter.fillRect(QRectF(0, 0, width(), 1), QColor(255, 255, 255, 26));
}

} // namespace velk
