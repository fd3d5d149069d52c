#pragma once

#include <QWidget>

namespace velk {

class CustomCircularProgress;

// The logged-in player's screen: profile, banners, and the install and run controls.
class LauncherMainPage : public QWidget {
    Q_OBJECT
public:
    explicit LauncherMainPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }

private:
    CustomCircularProgress* m_busy;
};

} // namespace velk
