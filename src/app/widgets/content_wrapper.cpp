#include "app/widgets/content_wrapper.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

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
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(4);
    setGraphicsEffect(shadow);
}

void ContentWrapper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const qreal r = kRadius;
    QPainterPath path;
    path.moveTo(box.topLeft());
    path.lineTo(box.topRight());
    if (m_onRight) {
        path.lineTo(box.right(), box.bottom() - r);
        path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(box.bottomLeft());
    } else {
        path.lineTo(box.bottomRight());
        path.lineTo(box.left() + r, box.bottom());
        path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    }
    path.closeSubpath();
    painter.fillPath(path, QColor(0x22263A));
    // The light edge along the top: white at 20 %, half a pixel high.
    painter.fillRect(QRectF(0, 0, width(), 1), QColor(255, 255, 255, 26));
}

} // namespace velk
