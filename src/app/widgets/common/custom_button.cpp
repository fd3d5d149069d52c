#include "app/widgets/common/custom_button.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/keyboard_focus.h"

namespace velk {

CustomButton::CustomButton(ButtonType type, ButtonOptions options, QWidget* parent)
    : QAbstractButton(parent)
    , m_type(type)
    , m_options(std::move(options))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    keyboardFocus::track();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(resolvedHorizontalPadding(), resolvedVerticalPadding(),
                               resolvedHorizontalPadding(), resolvedVerticalPadding());
    layout->setSpacing(0);
    if (m_options.child) {
        m_content = m_options.child;
        m_options.child = nullptr;
        m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (m_type == ButtonType::widget) {
            layout->addWidget(m_content);
        } else {
            layout->addWidget(m_content, 0, Qt::AlignCenter);
        }
    } else {
        m_label = new CustomText(m_options.label.value_or(QString()),
                                 TextStyle{.colour = m_options.textColour,
                                           .size = resolvedFontSize(),
                                           .height = 1.0,
                                           .weight = m_options.fontWeight,
                                           .alignment = Qt::AlignCenter,
                                           .overflow = TextOverflow::ellipsis,
                                           .maxLines = 1,
                                           .shadows = {}},
                                 this);
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_content = m_label;
        layout->addWidget(m_label);
    }

    setFixedHeight(resolvedHeight());
    if (m_options.width) {
        setFixedWidth(*m_options.width);
    } else {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    if (m_options.onPressed) {
        connect(this, &QAbstractButton::clicked, this, [this] { m_options.onPressed(); });
    }
    setDisabled(m_options.disabled);
}

int CustomButton::resolvedHeight() const
{
    return m_options.height.value_or(m_type == ButtonType::text ? 20 : 40);
}

int CustomButton::resolvedFontSize() const
{
    return m_options.fontSize.value_or(m_type == ButtonType::text ? 14 : 20);
}

int CustomButton::resolvedRadius() const
{
    return m_options.radius.value_or(isTextLike() ? 0 : 12);
}

int CustomButton::resolvedVerticalPadding() const
{
    return m_options.verticalPadding.value_or(isTextLike() ? 0 : 8);
}

int CustomButton::resolvedHorizontalPadding() const
{
    return m_options.horizontalPadding.value_or(isTextLike() ? 0 : 8);
}

QSize CustomButton::resolvedMinimumSize() const
{
    return QSize(m_options.width.value_or(resolvedHeight()), resolvedHeight());
}

GradientColors CustomButton::resolvedGradient() const
{
    if (m_options.disabled) {
        return GradientColors::grey();
    }
    return m_options.gradient.value_or(GradientColors::purple());
}

void CustomButton::setDisabled(bool disabled)
{
    m_options.disabled = disabled;
    // A disabled button drops presses, keyboard ones included.
    setEnabled(!disabled);
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void CustomButton::setLabel(const QString& label)
{
    m_options.label = label;
    if (m_label) {
        m_label->setText(label);
        updateGeometry();
    }
    // A screen reader on the start button hears it turn from install into pause into run.
    accessibility::announceName(this);
}

void CustomButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // Shown when the keyboard brought the focus, as a web page shows it: a dialog's button that
    // takes the focus as the dialog opens, or a clicked one, stays as it is drawn.
    m_focusShown = keyboardFocus::fromKeyboard(event);
    update();
}

void CustomButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_focusShown = false;
    update();
}

void CustomButton::keyPressEvent(QKeyEvent* event)
{
    // Space presses a button on its own; Enter does too here, as on the web pages players know.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
        isEnabled()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize CustomButton::sizeHint() const
{
    const QSize minimum = resolvedMinimumSize();
    if (m_options.width) {
        return minimum;
    }
    const int contentWidth = m_content ? m_content->sizeHint().width() : 0;
    return QSize(std::max(minimum.width(), contentWidth + 2 * resolvedHorizontalPadding()), resolvedHeight());
}

QSize CustomButton::minimumSizeHint() const
{
    return resolvedMinimumSize();
}

void CustomButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), resolvedRadius(), resolvedRadius());
    if (m_type == ButtonType::gradient) {
        const GradientColors colours = resolvedGradient();
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, colours.top);
        fill.setColorAt(1, colours.bottom);
        painter.fillPath(box, fill);
    }
    if (isDown() && !m_options.disabled) {
        painter.fillPath(box, QColor(255, 255, 255, 26));
    }
    if (isFocusShown()) {
        // The keyboard focus lightens the button as hovering a menu entry does; no outline, the
        // buttons have no border.
        QPainterPath focus;
        const qreal radius = std::max(resolvedRadius(), 4);
        focus.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(focus, QColor(255, 255, 255, 28));
    }
}

} // namespace velk
