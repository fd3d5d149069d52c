#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace velk {

// The launcher's one theme: a dark scheme with purple and blue accents.
struct Theme {
    QColor primary;
    QColor secondary;
    QColor error;
    QColor onPrimary;
    QColor onSecondary;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor background;
    QColor onBackground;
    QColor scrollThumb;
    int scrollBarThickness = 8;
    int scrollThumbRadius = 2;

    QPalette palette() const;
    // Scroll bars: the thumb always visible, no track, no margins.
    QString styleSheet() const;
};

class Themes {
public:
    static const Theme& defaultTheme();
};

} // namespace velk
