#include "app/config/svg_icons.h"

#include <cmath>

#include <QPainter>
#ifdef VELK_HAS_QT_SVG
#include <QSvgRenderer>
#endif

#include "app/app_log_categories.h"
#include "platform/assets.h"

namespace velk {

QPixmap CustomIcons::svgIcon(const QString& name, const QColor& colour, Size size, qreal ratio)
{
    const int width = size.size ? *size.size : size.width.value_or(0);
    const int height = size.size ? *size.size : size.height.value_or(0);
    QPixmap pixmap(
        QSize(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio))));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

#ifdef VELK_HAS_QT_SVG
    QSvgRenderer renderer(assets::path(QStringLiteral("icons/") + name + QStringLiteral(".svg")));
    if (!renderer.isValid()) {
        qCWarning(lcUi) << "missing icon" << name;
        return pixmap;
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
#else
    // Without an SVG renderer the icons come drawn at build time (velk-rasterise-icons), one
    // image per common pixel size; another size is scaled down from the large one.
    QImage drawn(assets::path(
        QStringLiteral("icons/%1.%2x%3.png").arg(name).arg(pixmap.width()).arg(pixmap.height())));
    if (drawn.isNull()) {
        drawn.load(assets::path(QStringLiteral("icons/%1.png").arg(name)));
    }
    if (drawn.isNull()) {
        qCWarning(lcUi) << "missing icon" << name;
        return pixmap;
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width, height), drawn);
#endif
    // Tint: keep the drawn shape's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, width, height), colour);
    return pixmap;
}

QPixmap CustomIcons::imageIcon(const QString& name, int size, qreal ratio)
{
    QPixmap source(assets::path(QStringLiteral("images/") + name + QStringLiteral(".png")));
    if (source.isNull()) {
        qCWarning(lcUi) << "missing image" << name;
        QPixmap empty(QSize(size, size) * ratio);
        empty.setDevicePixelRatio(ratio);
        empty.fill(Qt::transparent);
        return empty;
    }
    QPixmap scaled =
        source.scaled(QSize(size, size) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace velk
