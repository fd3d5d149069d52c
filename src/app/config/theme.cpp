#include "app/config/theme.h"

namespace velk {

namespace {
QColor withOpacity(QColor colour, qreal opacity)
{
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}
} // namespace

const Theme& Themes::defaultTheme()
{
    static const Theme theme{
        .primary = QColor(0x5B4EFB),
        .secondary = QColor(0x2E72D0),
        .error = QColor(0xBA511D),
        .onPrimary = withOpacity(Qt::white, 0.1),
        .onSecondary = withOpacity(Qt::white, 0.1),
        .onError = withOpacity(Qt::white, 0.1),
        .surface = Qt::transparent,
        .onSurface = Qt::transparent,
        .background = QColor(0x22263A),
        .onBackground = QColor(0x2E3354),
        .scrollThumb = withOpacity(QColor(0x818AB0), 0.2),
    };
    return theme;
}

QPalette Theme::palette() const
{
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, onBackground);
    p.setColor(QPalette::AlternateBase, background);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, onBackground);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, secondary);
    p.setColor(QPalette::PlaceholderText, QColor(0x818AB0));
    p.setColor(QPalette::ToolTipBase, background);
    p.setColor(QPalette::ToolTipText, Qt::white);
    return p;
}

QString Theme::styleSheet() const
{
    const QString thumb = QStringLiteral("rgba(%1, %2, %3, %4)")
                              .arg(scrollThumb.red())
                              .arg(scrollThumb.green())
                              .arg(scrollThumb.blue())
                              .arg(scrollThumb.alphaF());
    return QStringLiteral(
               "QScrollBar:vertical { width: %1px; background: transparent; margin: 0; border: none; }"
               "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; border: none; }"
               "QScrollBar::handle { background: %2; border-radius: %3px; min-height: 20px; min-width: 20px; "
               "}"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(scrollBarThickness)
        .arg(thumb)
        .arg(scrollThumbRadius);
}

} // namespace velk
