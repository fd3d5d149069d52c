// Draws the launcher's SVG icons into PNG images for a build without an SVG renderer (the Windows
// one): each icon at its own size times the common display scales, named <icon>.<W>x<H>.png, and
// once large as <icon>.png for any other scale.
#include <cmath>
#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Factors apply to an icon's own size: 24x24 yields 24, 30, 36, 42, 48, 60 and 72 pixels a side.
// On a tiny icon two factors can round up to one size, and the second image then takes the first
// one's file name.
constexpr double kScales[] = {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double kLargeScale = 8.0;

// Starts from a transparent image, so what the SVG leaves unpainted stays see-through. Returns
// false when saving fails; the caller prints the message.
bool draw(QSvgRenderer& renderer, QSize size, const QString& path)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // The painter has to let go of the image before it is saved.
    painter.end();
    return image.save(path, "PNG");
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: velk-rasterise-icons <svg-folder> <png-folder>\n", stderr);
        return 2;
    }
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QDir target(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(target.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    const QStringList icons = source.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    if (icons.isEmpty()) {
        std::fprintf(stderr, "no icons in %s\n", argv[1]);
        return 1;
    }
    for (const QString& file : icons) {
        QSvgRenderer renderer(source.filePath(file));
        const QString name = QFileInfo(file).completeBaseName();
        const QSize natural = renderer.defaultSize();
        // An empty size is refused too, since 0 times any factor stays 0 and gives no image. The
        // first bad icon ends the run, but images already written stay.
        if (!renderer.isValid() || natural.isEmpty()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 1;
        }
        auto scaled = [&](double scale) {
            // Rounds up to whole pixels: 15 at 1.25 is 18.75 and becomes 19.
            return QSize(static_cast<int>(std::ceil(natural.width() * scale)),
                         static_cast<int>(std::ceil(natural.height() * scale)));
        };
        for (const double scale : kScales) {
            const QSize size = scaled(scale);
            const QString path = target.filePath(
                QStringLiteral("%1.%2x%3.png").arg(name).arg(size.width()).arg(size.height()));
            if (!draw(renderer, size, path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        if (!draw(renderer, scaled(kLargeScale), target.filePath(name + QStringLiteral(".png")))) {
            std::fprintf(stderr, "cannot write %s.png\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
