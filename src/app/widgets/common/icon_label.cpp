#include "app/widgets/common/icon_label.h"

#include <utility>

namespace velk {

IconLabel::IconLabel(Icon icon, QWidget* parent)
    : QLabel(parent)
    , m_icon(std::move(icon))
{
    setAlignment(Qt::AlignCenter);
    // Drawn now as well, so that the label's size hint is known before the first paint.
    draw(devicePixelRatioF());
}

void IconLabel::setIcon(Icon icon)
{
    m_icon = std::move(icon);
    draw(devicePixelRatioF());
}

void IconLabel::paintEvent(QPaintEvent* event)
{
    const qreal ratio = devicePixelRatioF();
    if (ratio != m_drawnRatio) {
        draw(ratio);
    }
    QLabel::paintEvent(event);
}

void IconLabel::draw(qreal ratio)
{
    // The ratio asked for, not the pixmap's own: an empty pixmap keeps ratio 1 whatever it is told,
    // and comparing against it would draw again on every paint.
    m_drawnRatio = ratio;
    setPixmap(m_icon.pixmap(ratio));
}

} // namespace velk
