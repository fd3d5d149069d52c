#pragma once

#include <QWidget>

namespace velk {

class CustomCircularProgress;

// Log in with an ID and a password, or through one of the web logins.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }

private:
    CustomCircularProgress* m_busy;
};

} // namespace velk
