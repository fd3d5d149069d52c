#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QWidget>

class QTextLayout;

namespace velk {

enum class TextOverflow { clip, ellipsis, visible };

struct TextShadow {
    QColor colour;
    QPointF offset;
};

struct TextStyle {
    QColor colour = Qt::white;
    int size = 14;
    // Line distance as a multiple of the size.
    qreal height = 1.0;
    int weight = 500;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    TextOverflow overflow = TextOverflow::clip;
    // 0: as many lines as the text needs.
    int maxLines = 0;
    QList<TextShadow> shadows;
};

// Text in the launcher's font, with a fixed line distance and no decoration.
class CustomText : public QWidget {
    Q_OBJECT
public:
    explicit CustomText(const QString& text = QString(), TextStyle style = {}, QWidget* parent = nullptr);

    // The launcher's font family resolves to the installed Noto Sans CJK KR, so Korean renders.
    static QFont launcherFont(int pixelSize, int weight = 500);

    QString text() const { return m_text; }
    void setText(const QString& text);
    const TextStyle& style() const { return m_style; }
    void setStyle(const TextStyle& style);

    qreal lineDistance() const { return m_style.size * m_style.height; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out into lines no wider than width (unbounded when width < 0).
    int layout(QTextLayout& textLayout, qreal width) const;
    QString displayText() const;
    qreal glyphOverflow() const;
    int blockHeight(int lines) const;

    QString m_text;
    TextStyle m_style;
};

} // namespace velk
