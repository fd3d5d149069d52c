#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>

namespace velk {

class CustomText;

enum class ButtonType {
    gradient, // filled with a vertical gradient
    text,     // a bare text link
    widget,   // a transparent button around a given control
};

struct GradientColors {
    QColor top;
    QColor bottom;

    static GradientColors purple() { return {QColor(0x6256FC), QColor(0x5043F8)}; }
    static GradientColors orange() { return {QColor(0xC2632F), QColor(0xBA511D)}; }
    static GradientColors grey() { return {QColor(0x9B9B9B), QColor(0x8C8C8C)}; }
    bool operator==(const GradientColors&) const = default;
};

// Everything optional falls back to a value that depends on the button's type.
struct ButtonOptions {
    std::optional<QString> label;
    std::function<void()> onPressed;
    std::optional<int> width;
    std::optional<int> height;
    QColor textColour = Qt::white;
    std::optional<int> fontSize;
    std::optional<int> radius;
    std::optional<int> verticalPadding;
    std::optional<int> horizontalPadding;
    bool disabled = false;
    int fontWeight = 500;
    // Shown instead of the label; the button takes ownership.
    QWidget* child = nullptr;
    std::optional<GradientColors> gradient;
};

class CustomButton : public QAbstractButton {
    Q_OBJECT
public:
    CustomButton(ButtonType type, ButtonOptions options, QWidget* parent = nullptr);

    ButtonType type() const { return m_type; }
    const ButtonOptions& options() const { return m_options; }

    // The values in effect once the type's defaults have filled what was not given.
    int resolvedHeight() const;
    int resolvedFontSize() const;
    int resolvedRadius() const;
    int resolvedVerticalPadding() const;
    int resolvedHorizontalPadding() const;
    QSize resolvedMinimumSize() const;
    GradientColors resolvedGradient() const;

    bool isDisabled() const { return m_options.disabled; }
    void setDisabled(bool disabled);
    void setLabel(const QString& label);
    CustomText* labelText() const { return m_label; }
    // True while the keyboard's focus is drawn on the button.
    bool isFocusShown() const { return m_focusShown && hasFocus(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool isTextLike() const { return m_type != ButtonType::gradient; }

    ButtonType m_type;
    ButtonOptions m_options;
    CustomText* m_label = nullptr;
    QWidget* m_content = nullptr;
    bool m_focusShown = false;
};

} // namespace velk
