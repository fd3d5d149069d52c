#include "host/screen_fit.h"

#include <algorithm>
#include <cmath>

#include <private/qhighdpiscaling_p.h>
#include <qpa/qplatformscreen.h>

namespace velk {

ScreenFit::~ScreenFit()
{
    // The screen outlives the window: a dialog opened later is drawn at the screen's own scale.
    if (m_screen) {
        setFactor(m_screen, 1.0);
    }
}

qreal ScreenFit::factorToFit(QSize logical, qreal scale, QSize workArea)
{
    if (logical.isEmpty() || workArea.isEmpty() || scale <= 0) {
        return 1.0;
    }
    const qreal wide = workArea.width() / (logical.width() * scale);
    const qreal high = workArea.height() / (logical.height() * scale);
    const qreal factor = std::min({1.0, wide, high});
    // Device sizes are rounded to whole pixels: a hair below, so that the rounding never adds the
    // one pixel that would not fit.
    return factor < 1.0 ? std::floor(factor * 10000) / 10000 : 1.0;
}

QRect ScreenFit::deviceWorkArea(const QScreen* screen)
{
    if (const QPlatformScreen* platform = screen->handle()) {
        return platform->availableGeometry();
    }
    const QRect area = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    return QRect(area.topLeft(), QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)));
}

qreal ScreenFit::baseScale(const QScreen* screen) const
{
    const qreal ratio = screen->devicePixelRatio();
    return screen == m_screen ? ratio / m_factor : ratio;
}

qreal ScreenFit::fit(QScreen* screen, QSize logical)
{
    if (!screen) {
        return m_factor;
    }
    if (m_screen && m_screen != screen) {
        setFactor(m_screen, 1.0);
    }
    const qreal factor = factorToFit(logical, baseScale(screen), deviceWorkArea(screen).size());
    setFactor(screen, factor);
    return factor;
}

void ScreenFit::setFactor(QScreen* screen, qreal factor)
{
    const bool ours = screen == m_screen;
    if (ours && qFuzzyCompare(factor, m_factor)) {
        return;
    }
    if (!ours && qFuzzyCompare(factor, 1.0)) {
        return;
    }
    QHighDpiScaling::setScreenFactor(screen, factor);
    if (qFuzzyCompare(factor, 1.0)) {
        m_screen = nullptr;
        m_factor = 1.0;
    } else {
        m_screen = screen;
        m_factor = factor;
    }
}

} // namespace velk
