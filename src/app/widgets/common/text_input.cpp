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
    setStyleSheet(QStringLiteral("QLineEdit { background: #2E3354; color: white; border: 1px solid %1;"
                                 " border-radius: 8px; padding: 0 12px; selection-background-color: #5B4EFB;"
                                 " lineedit-password-character: 8226; }"
                                 "QLineEdit:focus { border: 1px solid %2; }")
                      .arg(border, focused));
    // Style sheets have no placeholder colour here; set after the sheet, which repolishes the palette.
    QPalette dimmed = palette();
    dimmed.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    setPalette(dimmed);
}

} // namespace velk
