#pragma once

#include <optional>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QStackedLayout;

namespace velk {

class ContentLayout;
class CustomCircularProgress;
class Friends;
class ProgressBar;

// The logged-in player's screen: profile and balance, banners, maintenance notices, and the
// install and run controls. It also takes a new login link while it is shown.
class LauncherMainPage : public QWidget {
    Q_OBJECT
public:
    // Above the panels: the title bar and the window's margins.
    static constexpr int kChromeHeight = 88;
    static constexpr int kBusyTailMs = 500;
    // Below the banner area: the progress controller and its spacing.
    static constexpr int kProgressAreaHeight = 78;

    explicit LauncherMainPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }
    ProgressBar* progressBar() const { return m_progressBar; }
    bool isBusy() const { return m_busyFlag; }
    const std::optional<QJsonObject>& userInfo() const { return m_userInfo; }
    const std::optional<QString>& balance() const { return m_balance; }
    // The current environment's entry of the maintenance file ("state", "notice"); absent when
    // there is none or it could not be fetched.
    const std::optional<QJsonObject>& maintenanceInfo() const { return m_maintenance; }

    QCoro::Task<void> initApp();
    QCoro::Task<void> getUserInfo();
    QCoro::Task<void> getBalance(std::optional<QString> wallet);
    // The maintenance check before every client run: true when the player is blocked and nothing
    // may be downloaded or started. Silent, it only refreshes the maintenance state.
    QCoro::Task<bool> isInspectState(bool silent = false);
    // Logs in again from a login link that arrives while this screen is shown.
    QCoro::Task<void> changeLogin(QString link);
    void onFileUpdated(int total, int done);

signals:
    void maintenanceInfoChanged();

private:
    void redraw();
    void buildMain();
    // Tab goes from the start button through the banners to the profile, then the title bar.
    void orderFocus();
    int panelHeight() const;
    // Whether the navigator still shows this screen, whether or not the window is visible.
    bool isCurrent() const;

    QStackedLayout* m_stack;
    CustomCircularProgress* m_busy;
    QWidget* m_busyPage = nullptr;
    QWidget* m_main = nullptr;
    ContentLayout* m_content = nullptr;
    Friends* m_profile = nullptr;
    ProgressBar* m_progressBar = nullptr;
    bool m_busyFlag = true;
    std::optional<QString> m_progressText;
    std::optional<QJsonObject> m_userInfo;
    std::optional<QJsonObject> m_maintenance;
    std::optional<QString> m_balance;
};

} // namespace velk
