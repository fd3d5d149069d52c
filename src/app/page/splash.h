#pragma once

#include <QWidget>

namespace velk {

class CustomCircularProgress;

// The first screen: prepares the launcher folders and takes the login link the launcher was started with.
class SplashPage : public QWidget {
    Q_OBJECT
public:
    explicit SplashPage(QWidget* parent = nullptr);

    CustomCircularProgress* busyView() const { return m_busy; }

private:
    CustomCircularProgress* m_busy;
};

} // namespace velk
