/*
 * Wraps a child widget in a padded layout and paints the sheen behind it, since a parent paints
 * before its children.
 */
#include "app/widgets/gradient_background.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace velk {

GradientBackground::GradientBackground(QWidget* child, int padding, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    // Without a child the layout stays empty and the sheen is still painted.
    if (child) {
        layout->addWidget(child);
    }
}

void GradientBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient sheen(rect().topLeft(), rect().bottomRight());
    sheen.setColorAt(0, QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(255, 255, 255, 13));
    painter.fillRect(rect(), sheen);
}

} // namespace velk
