#include "app/widgets/common/text_input.h"

#include "app/widgets/common/custom_text.h"

namespace velk {

TextInput::TextInput(InputType type, QWidget* parent)
    : QLineEdit(parent)
    , m_type(type)
{
    setFont(CustomText::launcherFont(14));
    if (m_type == InputType::password) {
        setEchoMode(QLineEdit::Password);
        // Nothing typed into a password field may travel through the clipboard or input hints.
        setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
        setContextMenuPolicy(Qt::NoContextMenu);
    }
    setMinimumHeight(40);
    applyStyle();
}

void TextInput::setError(bool error)
{
    if (error == m_error) {
        return;
    }
    m_error = error;
    applyStyle();
}

void TextInput::applyStyle()
{
    const QString border = m_error ? QStringLiteral("#BA511D") : QStringLiteral("rgba(255, 255, 255, 0.12)");
    const QString focused = m_error ? QStringLiteral("#BA511D") : QStringLiteral("#5B4EFB");
    // Disabled, the field is faded to 40 % over whatever lies behind it, so that it does not invite
    // typing; drawn so directly, rather than through an opacity effect that renders it twice.
    setStyleSheet(QStringLiteral("QLineEdit { background: #2E3354; color: white; border: 1px solid %1;"
                                 " border-radius: 8px; padding: 0 12px; selection-background-color: #5B4EFB;"
                                 " lineedit-password-character: 8226; }"
                                 "QLineEdit:focus { border: 1px solid %2; }"
                                 "QLineEdit:disabled { background: rgba(46, 51, 84, 0.4);"
                                 " color: rgba(255, 255, 255, 0.4);"
                                 " border: 1px solid rgba(255, 255, 255, 0.05); }")
                      .arg(border, focused));
    // Style sheets have no placeholder colour here; set after the sheet, which repolishes the palette.
    QPalette dimmed = palette();
    dimmed.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    dimmed.setColor(QPalette::Disabled, QPalette::PlaceholderText, QColor(255, 255, 255, 44));
    setPalette(dimmed);
}

} // namespace velk
