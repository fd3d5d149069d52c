#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/module/patch.h"

class QStackedLayout;

namespace velk {

class CustomButton;
class CustomCircularProgress;
class CustomText;
class SimpleDropdownButton;
class TextInput;

// Log in with an ID and a password, or through one of the web logins; a login link that comes
// back from the web while this screen shows logs the player in.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    // The environments the selector offers: label and value.
    static const QList<QPair<QString, QString>>& environments();

    explicit LoginPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }
    TextInput* idInput() const { return m_id; }
    TextInput* passwordInput() const { return m_password; }
    CustomText* resultMessage() const { return m_result; }
    CustomButton* loginButton() const { return m_login; }
    SimpleDropdownButton* selector() const { return m_selector; }
    bool isBusy() const;
    bool isSelectorShown() const { return m_selectorShown; }
    // The environment every action of this screen uses.
    QString environment() const;

    QCoro::Task<void> initApp();
    QCoro::Task<void> checkIp();
    QCoro::Task<void> onPressedButton(QString environment);
    QCoro::Task<void> changeLogin(QString link);
    QCoro::Task<void> launchWeb(QString address);
    void onPressedGoogle() { startWeb(QStringLiteral("/launcher?type=google")); }
    void onPressedMetamask() { startWeb(QStringLiteral("/launcher?type=metamask")); }
    void onPressedSignUp() { startWeb(QStringLiteral("/launcher?type=signup")); }
    void onPressedSearchAccount() { startWeb(QStringLiteral("/launcher?type=searchAccount")); }
    void onFileUpdated(int total, int done);

    // The two rules of the form, as the server applies them too.
    static bool isValidId(const QString& id);
    static bool isValidPassword(const QString& password);

private:
    QWidget* buildForm();
    // The login session's callbacks; they do nothing once the screen is gone.
    FileCountCallback fileCountCallback();
    UpdateStartedCallback updateStartedCallback();
    void setBusy(bool busy);
    void setResultMessage(const std::optional<QString>& message);
    void startWeb(const QString& path);
    void fitBox();

    QStackedLayout* m_stack;
    CustomCircularProgress* m_busy;
    QWidget* m_form;
    QWidget* m_box = nullptr;
    TextInput* m_id = nullptr;
    TextInput* m_password = nullptr;
    CustomText* m_result = nullptr;
    CustomButton* m_login = nullptr;
    SimpleDropdownButton* m_selector = nullptr;
    bool m_selectorShown = false;
    int m_chosen = 0;
};

} // namespace velk
