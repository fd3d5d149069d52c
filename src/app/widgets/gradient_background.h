#pragma once

#include <QWidget>

namespace velk {

// A faint diagonal sheen, transparent at the top left to white at 5 % at the bottom right.
class GradientBackground : public QWidget {
    Q_OBJECT
public:
    explicit GradientBackground(QWidget* child, int padding = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velk
