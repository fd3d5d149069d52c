#pragma once

#include <optional>

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace velk {

// An asset image shown in a circle, over a fill where the image is transparent.
class CircleImage : public QWidget {
public:
    CircleImage(const QString& asset, int size, std::optional<QColor> fill = std::nullopt,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_image;
    std::optional<QColor> m_fill;
};

} // namespace velk
