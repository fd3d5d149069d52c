#pragma once

#include <functional>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QWidget>

namespace velk {

// A soft shadow under another widget that fills its shape, drawn by a sibling that sits just below
// it and follows it. The shadow is blurred once into a picture at the screen's pixel ratio and
// drawn from there until the widget's size or the ratio changes. A graphics effect would blur it
// again whenever anything inside the widget repaints: a whole panel re-blurred for every frame of
// a banner sliding in it.
class DropShadow : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor colour;
        QPointF offset;
        // How far the edge fades out, in logical pixels.
        qreal blurRadius = 0;
    };
    // The outline that casts the shadow, in the target's own coordinates, for a box of `size`.
    using Shape = std::function<QPainterPath(QSizeF size)>;

    // Lives beside `target` under the same parent for as long as the target does.
    DropShadow(QWidget* target, Shape shape, Look look);

    // The shadow for a target of `size` at `ratio`, as drawn: it covers the target's box grown by
    // margins(), in device pixels. Made again only when the size or the ratio changes.
    const QImage& picture(QSize size, qreal ratio);
    // How far the shadow reaches beyond the target on each side.
    QMargins margins() const;
    // The bytes of the blurred picture it holds now.
    qsizetype heldBytes() const { return m_picture.sizeInBytes(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Hidden with the window (into the tray), it keeps no picture; it is blurred again when shown.
    void hideEvent(QHideEvent* event) override;

private:
    void follow();
    // Just below the target, so that the target and anything above it cover the shadow.
    void restack();

    QPointer<QWidget> m_target;
    Shape m_shape;
    Look m_look;
    QImage m_picture;
    QSize m_pictureSize;
    // Where the target covers the shadow completely, in this widget's coordinates: never painted.
    QRegion m_covered;
    QSize m_coveredSize;
};

} // namespace velk
