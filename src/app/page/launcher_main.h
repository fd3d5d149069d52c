#pragma once

#include <optional>

#include <QJsonObject>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace velk {

class CustomCircularProgress;

// The logged-in player's screen: profile, banners, and the install and run controls.
class LauncherMainPage : public QWidget {
    Q_OBJECT
public:
    explicit LauncherMainPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }

    // The maintenance check before every client run: true when the player is blocked and nothing
    // may be downloaded or started. Silent, it only refreshes the maintenance state.
    QCoro::Task<bool> isInspectState(bool silent = false);
    // The current environment's entry of the maintenance file ("state", "notice"); absent when
    // there is none or it could not be fetched.
    const std::optional<QJsonObject>& maintenanceInfo() const { return m_maintenance; }

signals:
    void maintenanceInfoChanged();

private:
    CustomCircularProgress* m_busy;
    std::optional<QJsonObject> m_maintenance;
};

} // namespace velk
