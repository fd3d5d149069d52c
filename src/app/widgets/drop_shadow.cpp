#include "app/widgets/drop_shadow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace velk {

namespace {

// One pass of an exponential fade along `count` values `step` apart, there and back: each value
// keeps a share of its neighbour's that falls off by `keep` per pixel. Edges fade like a gaussian
// of about the same reach at a fraction of its work, and the picture is made once per size.
void fade(float* values, int count, int step, float keep)
{
    float carried = values[0];
    for (int i = 0; i < count; ++i) {
        float& value = values[static_cast<std::ptrdiff_t>(i) * step];
        carried = value + keep * (carried - value);
        value = carried;
    }
    carried = values[static_cast<std::ptrdiff_t>(count - 1) * step];
    for (int i = count - 1; i >= 0; --i) {
        float& value = values[static_cast<std::ptrdiff_t>(i) * step];
        carried = value + keep * (carried - value);
        value = carried;
    }
}

// The mask's coverage blurred so that it fades to almost nothing (2/255) `radius` device pixels out.
void blur(QImage& mask, qreal radius)
{
    if (radius <= 0) {
        return;
    }
    const int width = mask.width();
    const int height = mask.height();
    const auto keep = static_cast<float>(std::pow(2.0 / 255.0, 1.0 / radius));
    std::vector<float> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            values[static_cast<std::size_t>(y) * width + x] = line[x];
        }
    }
    for (int y = 0; y < height; ++y) {
        fade(values.data() + static_cast<std::ptrdiff_t>(y) * width, width, 1, keep);
    }
    for (int x = 0; x < width; ++x) {
        fade(values.data() + x, height, width, keep);
    }
    for (int y = 0; y < height; ++y) {
        uchar* line = mask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[x] = static_cast<uchar>(
                std::clamp(std::lround(values[static_cast<std::size_t>(y) * width + x]), 0L, 255L));
        }
    }
}

} // namespace

DropShadow::DropShadow(QWidget* target, Shape shape, Look look)
    : QWidget(target->parentWidget())
    , m_target(target)
    , m_shape(std::move(shape))
    , m_look(look)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, [this] { delete this; });
    follow();
    restack();
}

QMargins DropShadow::margins() const
{
    const int reach = static_cast<int>(std::ceil(m_look.blurRadius)) + 1;
    const int dx = static_cast<int>(std::ceil(std::abs(m_look.offset.x())));
    const int dy = static_cast<int>(std::ceil(std::abs(m_look.offset.y())));
    return QMargins(reach + (m_look.offset.x() < 0 ? dx : 0), reach + (m_look.offset.y() < 0 ? dy : 0),
                    reach + (m_look.offset.x() > 0 ? dx : 0), reach + (m_look.offset.y() > 0 ? dy : 0));
}

void DropShadow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!window()->isVisible()) {
        m_picture = QImage();
    }
}

const QImage& DropShadow::picture(QSize size, qreal ratio)
{
    if (size == m_pictureSize && !m_picture.isNull() && ratio == m_picture.devicePixelRatio()) {
        return m_picture;
    }
    m_pictureSize = size;
    const QMargins around = margins();
    const QSize box = size.grownBy(around);
    const QSize device(static_cast<int>(std::ceil(box.width() * ratio)),
                       static_cast<int>(std::ceil(box.height() * ratio)));
    if (size.isEmpty() || device.isEmpty()) {
        m_picture = QImage();
        return m_picture;
    }

    QImage mask(device, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.translate(QPointF(around.left(), around.top()) + m_look.offset);
        painter.fillPath(m_shape(QSizeF(size)), Qt::black);
    }
    blur(mask, m_look.blurRadius * ratio);

    m_picture = QImage(device, QImage::Format_ARGB32_Premultiplied);
    m_picture.fill(m_look.colour);
    {
        QPainter painter(&m_picture);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }
    m_picture.setDevicePixelRatio(ratio);
    return m_picture;
}

bool DropShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::ParentChange:
            setParent(m_target->parentWidget());
            follow();
            restack();
            break;
        case QEvent::ZOrderChange:
            restack();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropShadow::follow()
{
    if (!m_target) {
        return;
    }
    setGeometry(m_target->geometry().marginsAdded(margins()));
    // Shown where the target is shown, never on its own as a window.
    setVisible(parentWidget() && !m_target->isHidden());
}

void DropShadow::restack()
{
    QWidget* parent = parentWidget();
    if (!m_target || !parent) {
        return;
    }
    // Restacking repaints the area even when nothing moves.
    const QObjectList& siblings = parent->children();
    if (siblings.indexOf(this) + 1 != siblings.indexOf(m_target)) {
        stackUnder(m_target);
    }
}

void DropShadow::paintEvent(QPaintEvent* event)
{
    if (!m_target) {
        return;
    }
    const QSize size = m_target->size();
    if (size != m_coveredSize) {
        // The shape's inside less a pixel along its edge, where the target's smooth edge lets the
        // shadow through.
        QRegion inside(m_shape(QSizeF(size)).toFillPolygon().toPolygon());
        inside &= inside.translated(1, 0) & inside.translated(-1, 0) & inside.translated(0, 1) &
                  inside.translated(0, -1);
        const QMargins around = margins();
        m_covered = inside.translated(around.left(), around.top());
        m_coveredSize = size;
    }
    // A repaint inside the target (a banner sliding in a panel) leaves the shadow alone.
    const QRegion shown = event->region() - m_covered;
    if (shown.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setClipRegion(shown);
    painter.drawImage(QPointF(0, 0), picture(size, devicePixelRatioF()));
}

} // namespace velk
