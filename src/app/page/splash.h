#pragma once

#include <optional>

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace velk {

class CustomCircularProgress;

// The first screen: prepares the launcher folders, then logs in with the link the launcher was
// started with, or goes on to the login screen. It shows the launcher update's progress.
class SplashPage : public QWidget {
    Q_OBJECT
public:
    explicit SplashPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }

    QCoro::Task<void> initApp();
    QCoro::Task<void> getUrlAndLogin(std::optional<QString> link);
    void onFileUpdated(int total, int done);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CustomCircularProgress* m_busy;
    bool m_started = false;
};

} // namespace velk
