#include "host/screen_fit.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>

#include <private/qhighdpiscaling_p.h>
#include <qpa/qplatformscreen.h>

namespace velk {

namespace {
// Where the toolkit keeps a screen's own factor.
constexpr char kScreenFactor[] = "_q_scaleFactor";
} // namespace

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

QScreen* ScreenFit::screenWithDeviceGeometry(QRect geometry)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->handle() && screen->handle()->geometry() == geometry) {
            return screen;
        }
    }
    return nullptr;
}

qreal ScreenFit::baseScale(const QScreen* screen) const
{
    const qreal ratio = screen->devicePixelRatio();
    return screen == m_screen ? ratio / m_factor : ratio;
}

qreal ScreenFit::fit(QScreen* screen, QSize logical, QSize workArea)
{
    if (!screen) {
        return m_factor;
    }
    if (m_screen && m_screen != screen) {
        setFactor(m_screen, 1.0);
    }
    const qreal factor = factorToFit(logical, baseScale(screen), workArea);
    setFactor(screen, factor);
    return factor;
}

qreal ScreenFit::ownFactor(const QScreen* screen)
{
    // A factor the person set for this screen (QT_SCREEN_SCALE_FACTORS) stands for the system's.
    const QVariant set = screen->property(kScreenFactor);
    if (set.isValid()) {
        return set.toReal();
    }
    const QPlatformScreen* platform = screen->handle();
    if (!platform || qEnvironmentVariable("QT_ENABLE_HIGHDPI_SCALING") == QLatin1String("0")) {
        return 1.0;
    }
    // The screen's scale as the system tells it (144 dpi is 1.5), which a factor of the screen's
    // own replaces rather than multiplies.
    const qreal raw = platform->logicalDpi().first / platform->logicalBaseDpi().first;
    return QHighDpiScaling::roundScaleFactor(raw);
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
    if (!ours) {
        m_ownFactor = ownFactor(screen);
    }
    QHighDpiScaling::setScreenFactor(screen, m_ownFactor * factor);
    if (qFuzzyCompare(factor, 1.0)) {
        m_screen = nullptr;
        m_factor = 1.0;
    } else {
        m_screen = screen;
        m_factor = factor;
    }
}

} // namespace velk
