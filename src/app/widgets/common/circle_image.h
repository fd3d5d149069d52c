#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "app/widgets/network_image.h"

namespace velk {

// An asset image shown in a circle, over a fill where the image is transparent.
class CircleImage : public QWidget {
    Q_OBJECT
public:
    CircleImage(const QString& asset, int size, std::optional<QColor> fill = std::nullopt,
                QWidget* parent = nullptr);

    // What the circle draws at the screen's pixel ratio `ratio`: the image scaled to the box's
    // device pixels, kept until the box or the ratio changes.
    QImage shownImage(qreal ratio) const;
    // Whether the picture's pixels are held now rather than waiting to be decoded.
    bool isDecoded() const { return m_cover.isDecoded(); }
    // The bytes of pixels it holds now.
    qsizetype heldBytes() const { return m_cover.bytes(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable ScaledCover m_cover;
    std::optional<QColor> m_fill;
};

} // namespace velk
