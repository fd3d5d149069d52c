#pragma once

#include <functional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace velk {

class CustomButton;

// The four settings-menu actions that the progress controller carries out. Each is started and not
// waited for: the menu is closed by then.
struct StartButtonActions {
    std::function<QCoro::Task<void>()> manualPatch;
    std::function<QCoro::Task<void>()> unInstallAndInstall;
    std::function<QCoro::Task<void>()> unInstallProgram;
    std::function<QCoro::Task<void>()> logout;
};

// One entry of the settings menu: highlighted while hovered or focused, its text brighter while it
// has the keyboard focus.
class SettingsMenuEntry : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    SettingsMenuEntry(const QString& label, QWidget* parent = nullptr);

    bool isHighlighted() const { return underMouse() || hasFocus(); }
    QColor textColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The settings menu, floating over the screen beside its settings button.
class SettingsMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    explicit SettingsMenu(QWidget* parent = nullptr);

    SettingsMenuEntry* addEntry(const QString& objectName, const QString& label);
    const QList<SettingsMenuEntry*>& entries() const { return m_entries; }

signals:
    void escapePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<SettingsMenuEntry*> m_entries;
};

// The main button, whose label and action the progress controller decides, and the settings
// button with its menu: desktop shortcut, file check, reinstall, installed version, uninstall,
// logout and the download settings. The controller keeps one StartButton and only updates label and action
// when it redraws, so the menu's open state and the settings button's focus stay as they are.
class StartButton : public QWidget {
    Q_OBJECT
public:
    StartButton(QString label, std::function<void()> onPressed, StartButtonActions actions,
                QWidget* parent = nullptr);
    ~StartButton() override;

    void setLabel(const QString& label);
    void setOnPressed(std::function<void()> onPressed);
    QString label() const { return m_label; }

    CustomButton* mainButton() const { return m_main; }
    // Holds the keyboard focus of the settings button for the control's life.
    CustomButton* settingButton() const { return m_setting; }
    // nullptr until the menu was opened once.
    SettingsMenu* menu() const { return m_menu; }
    bool isMenuOpen() const { return m_menu && m_menu->isVisible(); }

    void toggleMenu();
    void openMenu();
    void closeMenu();

    // The installed client's version and the launcher's, in a dialog.
    QCoro::Task<void> showVersion();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildMenu();
    void placeMenu();
    // Closes the menu first, so that whatever the entry shows is not covered by it.
    void choose(std::function<void()> action);
    QWidget* overlayHost() const;

    QString m_label;
    std::function<void()> m_onPressed;
    StartButtonActions m_actions;
    CustomButton* m_main;
    CustomButton* m_setting;
    QPointer<SettingsMenu> m_menu;
};

} // namespace velk
