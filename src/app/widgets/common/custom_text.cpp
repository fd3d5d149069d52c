/*
 * Measures and paints a block of text whose lines stand a fixed distance apart, whatever the
 * font's own line height. Sizing and painting both run layout() afresh on the string from
 * displayText(), so the wrapping reported for a width is the wrapping drawn at that width.
 * blockHeight() turns a line count into pixels, and paintEvent() repeats the same sum to place the
 * block. A changed text or style is stored first, then new geometry and a repaint are requested.
 */
#include "app/widgets/common/custom_text.h"

#include <cmath>
#include <limits>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace velk {

namespace {
constexpr auto kFamily = "NotoSansCJKkr";

QFont::Weight qtWeight(int weight)
{
    // CSS-style weights (100..900) onto Qt's scale, which uses the same numbers.
    return static_cast<QFont::Weight>(std::clamp(weight, 100, 900));
}
} // namespace

QFont CustomText::launcherFont(int pixelSize, int weight)
{
    // A static's initialiser runs once per process, so the substitution is registered on the first
    // call and not again.
    static const bool substituted = [] {
        QFont::insertSubstitution(QString::fromLatin1(kFamily), QStringLiteral("Noto Sans CJK KR"));
        return true;
    }();
    Q_UNUSED(substituted);
    QFont f(QString::fromLatin1(kFamily));
    // Qt rejects a pixel size of zero or less, so such values become 1.
    f.setPixelSize(std::max(1, pixelSize));
    f.setWeight(qtWeight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

CustomText::CustomText(const QString& text, TextStyle style, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_style(std::move(style))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(launcherFont(m_style.size, m_style.weight));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CustomText::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    updateGeometry();
    update();
}

void CustomText::setStyle(const TextStyle& style)
{
    m_style = style;
    setFont(launcherFont(m_style.size, m_style.weight));
    updateGeometry();
    update();
}

// QTextLayout breaks lines at LineSeparator, not at a newline. The swap is one character for one,
// so a line's textStart() and textLength() also index this string.
QString CustomText::displayText() const
{
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Returns the line count and puts line i at y = i * lineDistance(), ignoring the font's height. A
// negative width turns wrapping off, leaving the line separators as the breaks.
int CustomText::layout(QTextLayout& textLayout, qreal width) const
{
    QTextOption option;
    option.setWrapMode(width < 0 ? QTextOption::ManualWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout.setTextOption(option);
    textLayout.setFont(font());
    textLayout.beginLayout();
    int count = 0;
    const qreal distance = lineDistance();
    while (true) {
        QTextLine line = textLayout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width < 0 ? std::numeric_limits<qreal>::max() / 4 : width);
        line.setPosition(QPointF(0, count * distance));
        ++count;
    }
    textLayout.endLayout();
    return count;
}

QSize CustomText::sizeHint() const
{
    // A text of fixed width wraps in it, and asks for the height that takes.
    if (minimumWidth() == maximumWidth() && maximumWidth() > 0 && maximumWidth() < QWIDGETSIZE_MAX) {
        return QSize(maximumWidth(), heightForWidth(maximumWidth()));
    }
    QTextLayout textLayout(displayText());
    int lines = layout(textLayout, -1);
    qreal width = 0;
    for (int i = 0; i < textLayout.lineCount(); ++i) {
        // Lines past maxLines still count towards the width; the limit below cuts the height
        // alone.
        width = std::max(width, textLayout.lineAt(i).naturalTextWidth());
    }
    if (m_style.maxLines > 0) {
        lines = std::min(lines, m_style.maxLines);
    }
    // Rounded up, because a text 120.3 wide would wrap again in 120 pixels.
    return QSize(static_cast<int>(std::ceil(width)), blockHeight(lines));
}

// Clipped or elided text may be squeezed to no width and one line; visible text asks for its full
// hint.
QSize CustomText::minimumSizeHint() const
{
    if (m_style.overflow == TextOverflow::visible) {
        return sizeHint();
    }
    return QSize(0, blockHeight(1));
}

int CustomText::heightForWidth(int width) const
{
    QTextLayout textLayout(displayText());
    int lines = layout(textLayout, width);
    if (m_style.maxLines > 0) {
        lines = std::min(lines, m_style.maxLines);
    }
    return blockHeight(lines);
}

qreal CustomText::glyphOverflow() const
{
    // With a line distance below the font's own height the glyphs stick out of their line boxes;
    // the widget makes room for them rather than cutting them off.
    return std::max(0.0, QFontMetricsF(font()).height() - lineDistance());
}

// With a distance of 14 and a font height of 20 the overflow is 6, so two lines take 2 * 14 + 6 =
// 34. A count of zero still reserves one line.
int CustomText::blockHeight(int lines) const
{
    return static_cast<int>(std::ceil(std::max(1, lines) * lineDistance() + glyphOverflow()));
}

void CustomText::paintEvent(QPaintEvent*)
{
    QTextLayout textLayout(displayText());
    const int lineCount = layout(textLayout, width());
    const int shown = m_style.maxLines > 0 ? std::min(lineCount, m_style.maxLines) : lineCount;
    const qreal distance = lineDistance();
    const QFontMetricsF metrics(font());
    const qreal overflow = glyphOverflow();
    const qreal block = shown * distance + overflow;

    // Half the overflow goes above the first line box. With an overflow of 6 and a block of 34 in
    // a widget 50 high, centred text starts at 3 + 8 = 11.
    qreal top = overflow / 2;
    if (m_style.alignment & Qt::AlignVCenter) {
        top += (height() - block) / 2;
    } else if (m_style.alignment & Qt::AlignBottom) {
        top += height() - block;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_style.overflow != TextOverflow::visible) {
        painter.setClipRect(rect());
    }
    painter.setFont(font());
    const QString text = displayText();
    for (int i = 0; i < shown; ++i) {
        const QTextLine line = textLayout.lineAt(i);
        QString lineText = text.mid(line.textStart(), line.textLength());
        while (lineText.endsWith(QChar::LineSeparator)) {
            lineText.chop(1);
        }
        const bool lastShown = i == shown - 1;
        // Two cases elide: lines remain beyond the last one shown, or this line alone is wider
        // than the widget.
        if (m_style.overflow == TextOverflow::ellipsis &&
            ((lastShown && shown < lineCount) || metrics.horizontalAdvance(lineText) > width())) {
            // The rest of the text goes into the ellipsis of the last line shown.
            QString rest = lastShown ? text.mid(line.textStart()) : lineText;
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lineText = metrics.elidedText(rest, Qt::ElideRight, width());
        }
        // Measured after eliding, so that centring and right alignment use the text really drawn.
        const qreal textWidth = metrics.horizontalAdvance(lineText);
        qreal x = 0;
        if (m_style.alignment & Qt::AlignHCenter) {
            x = (width() - textWidth) / 2;
        } else if (m_style.alignment & Qt::AlignRight) {
            x = width() - textWidth;
        }
        // The glyphs sit in the middle of their line box, whatever the line distance.
        const qreal baseline = top + i * distance + (distance - metrics.height()) / 2 + metrics.ascent();
        // Shadows go first, so the text lies on top of them.
        for (const TextShadow& shadow : m_style.shadows) {
            painter.setPen(shadow.colour);
            painter.drawText(QPointF(x, baseline) + shadow.offset, lineText);
        }
        painter.setPen(m_style.colour);
        painter.drawText(QPointF(x, baseline), lineText);
    }
}

} // namespace velk
