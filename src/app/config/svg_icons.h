#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QColor>
#include <QPixmap>
#include <QString>

namespace velk {

// An icon as the way to draw it rather than as pixels: a window dragged to a screen of another
// scale needs it drawn again for that screen's pixels (IconLabel does).
class Icon {
public:
    explicit Icon(std::function<QPixmap(qreal ratio)> draw)
        : m_draw(std::move(draw))
    {
    }

    // Drawn for a device pixel ratio; the pixmap keeps the icon's size in logical pixels.
    QPixmap pixmap(qreal ratio) const { return m_draw(ratio); }

private:
    std::function<QPixmap(qreal ratio)> m_draw;
};

// The launcher's icons, from the vector files in icons/ and the bitmaps in images/ of the asset folder.
class CustomIcons {
public:
    struct Size {
        std::optional<int> size;
        std::optional<int> width;
        std::optional<int> height;
    };

    // Every drawn pixel of the vector icon takes colour. A given size wins over width and height.
    static QPixmap svgIcon(const QString& name, const QColor& colour, Size size, qreal ratio);
    static QPixmap imageIcon(const QString& name, int size, qreal ratio);

    static Icon svg(const QString& name, const QColor& colour, Size size)
    {
        return Icon([name, colour, size](qreal ratio) { return svgIcon(name, colour, size, ratio); });
    }
    static Icon image(const QString& name, int size)
    {
        return Icon([name, size](qreal ratio) { return imageIcon(name, size, ratio); });
    }

    static Icon notice() { return image(QStringLiteral("ic32notice"), 32); }
    static Icon velkToken() { return image(QStringLiteral("ic24velkToken"), 24); }
    static Icon setting() { return image(QStringLiteral("ic20setting"), 20); }
    static Icon logo() { return image(QStringLiteral("logo"), 28); }
    static Icon prev(const QColor& colour)
    {
        return svg(QStringLiteral("ic12prevArrow"), colour, {{}, 8, 12});
    }
    static Icon next(const QColor& colour)
    {
        return svg(QStringLiteral("ic12nextArrow"), colour, {{}, 8, 12});
    }
    static Icon close() { return svg(QStringLiteral("ic16close"), QColor(0xBEBEC0), {16, {}, {}}); }
    static Icon minimize() { return svg(QStringLiteral("ic16minimize"), QColor(0xBEBEC0), {16, {}, {}}); }
};

} // namespace velk
