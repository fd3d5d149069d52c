#pragma once

#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSize>

namespace velk {

// Shrinks the launcher's content on a screen too small for the window at the screen's scale. The
// content keeps its layout and its logical size; what shrinks is the scale it is drawn at, as if the
// screen's scale were lower, so text and pictures are still drawn for the pixels they land on and a
// click or a screen reader finds every control where it is drawn.
class ScreenFit {
public:
    ScreenFit() = default;
    ~ScreenFit();
    ScreenFit(const ScreenFit&) = delete;
    ScreenFit& operator=(const ScreenFit&) = delete;

    // The largest factor, at most 1, by which a window of logical size drawn at scale fits into the
    // work area (in device pixels).
    static qreal factorToFit(QSize logical, qreal scale, QSize workArea);

    // Fits a window of logical size into workArea (device pixels) of screen: sets the screen's own
    // factor (1 where it fits at the screen's scale), and the screen the window left goes back to its
    // own scale. Returns the factor.
    qreal fit(QScreen* screen, QSize logical, QSize workArea);

    // The screen's scale without the factor set here.
    qreal baseScale(const QScreen* screen) const;
    qreal factor() const { return m_factor; }

    // The work area of screen in device pixels.
    static QRect deviceWorkArea(const QScreen* screen);
    // The screen that covers exactly these device pixels (a monitor as the system names it).
    static QScreen* screenWithDeviceGeometry(QRect geometry);

private:
    void setFactor(QScreen* screen, qreal factor);
    // The factor the toolkit draws the screen at before any fit: the system's scale of the screen.
    static qreal ownFactor(const QScreen* screen);

    QPointer<QScreen> m_screen;
    qreal m_factor = 1.0;
    qreal m_ownFactor = 1.0;
};

} // namespace velk
