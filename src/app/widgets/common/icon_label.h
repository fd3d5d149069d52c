#pragma once

#include <QLabel>

#include "app/config/svg_icons.h"

namespace velk {

// A label showing one of the launcher's icons at the pixel ratio of the screen its window is on
// now. Dragged to a screen of another scale, the window would otherwise show pixels drawn for the
// first screen, blurred or too coarse; the icon is drawn again once per change, when it is painted.
class IconLabel : public QLabel {
    Q_OBJECT
public:
    explicit IconLabel(Icon icon, QWidget* parent = nullptr);

    void setIcon(Icon icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw(qreal ratio);

    Icon m_icon;
    qreal m_drawnRatio = 0;
};

} // namespace velk
