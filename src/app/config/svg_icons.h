#pragma once

#include <optional>

#include <QColor>
#include <QPixmap>
#include <QString>

namespace velk {

// The launcher's icons, from the vector files in icons/ and the bitmaps in images/ of the asset folder.
class CustomIcons {
public:
    struct Size {
        std::optional<int> size;
        std::optional<int> width;
        std::optional<int> height;
    };

    // Every drawn pixel of the vector icon takes colour. A given size wins over width and height.
    static QPixmap svgIcon(const QString& name, const QColor& colour, Size size);
    static QPixmap imageIcon(const QString& name, int size);

    static QPixmap notice() { return imageIcon(QStringLiteral("ic32notice"), 32); }
    static QPixmap velkToken() { return imageIcon(QStringLiteral("ic24velkToken"), 24); }
    static QPixmap setting() { return imageIcon(QStringLiteral("ic20setting"), 20); }
    static QPixmap prev(const QColor& colour)
    {
        return svgIcon(QStringLiteral("ic12prevArrow"), colour, {{}, 8, 12});
    }
    static QPixmap next(const QColor& colour)
    {
        return svgIcon(QStringLiteral("ic12nextArrow"), colour, {{}, 8, 12});
    }
    static QPixmap close() { return svgIcon(QStringLiteral("ic16close"), QColor(0xBEBEC0), {16, {}, {}}); }
    static QPixmap minimize()
    {
        return svgIcon(QStringLiteral("ic16minimize"), QColor(0xBEBEC0), {16, {}, {}});
    }
};

} // namespace velk
