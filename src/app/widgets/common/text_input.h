#pragma once

#include <QLineEdit>

namespace velk {

enum class InputType { string, password };

// A one-line field in the launcher's font: highlighted border while focused, marked in error.
class TextInput : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool error READ hasError WRITE setError)
public:
    explicit TextInput(InputType type = InputType::string, QWidget* parent = nullptr);

    InputType inputType() const { return m_type; }
    bool hasError() const { return m_error; }
    void setError(bool error);

private:
    void applyStyle();

    InputType m_type;
    bool m_error = false;
};

} // namespace velk
