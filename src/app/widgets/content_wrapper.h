#pragma once

#include <QPainterPath>
#include <QWidget>

namespace velk {

// A dark panel whose one rounded bottom corner faces away from its neighbour: bottom left
// normally, bottom right when onRight is set. A soft shadow falls below it.
class ContentWrapper : public QWidget {
    Q_OBJECT
public:
    ContentWrapper(QWidget* child, bool onRight, int height, QWidget* parent = nullptr);

    static constexpr int kRadius = 17;
    bool isOnRight() const { return m_onRight; }
    // The panel's outline for a box of `size`.
    static QPainterPath shape(QSizeF size, bool onRight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_onRight;
};

} // namespace velk
