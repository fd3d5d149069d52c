#pragma once

#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/module/run_controller.h"
#include "app/widgets/common/accessibility.h"

class QLabel;

namespace velk {

class CustomText;
class StartButton;

// The install, pause and run control along the bottom of the main screen: the current file's
// progress, the installed version, the install location and the start button with its settings
// menu. What it shows and does belongs to its run controller; it draws that, asks for the install
// folder when the controller needs one and steps aside once the game runs.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;

    explicit ProgressBar(RunController::InspectCheck isInspectState, QWidget* parent = nullptr);

    RunController* controller() const { return m_controller; }

    StartButton* startButton() const { return m_startButton; }
    // The thin bar of the current file's progress.
    QWidget* bar() const;
    CustomText* statusLine() const { return m_status; }
    CustomText* percentLine() const { return m_percent; }
    QLabel* savedPathLine() const { return m_savedPath; }
    // "57% (3/120)" while a percentage is present, else "", and while the run's bytes flow its
    // speed and time left beside it: "57% (3/120) · 12.4 MB/s · 2 min left".
    QString progressText() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The folder dialog with its folder input; the chosen base root, or nullopt unless confirmed.
    QCoro::Task<std::optional<QString>> chooseFolder(QString current, bool asQuestion);
    // A press of the main button whose work is still under way swallows further presses: a double
    // click must not start two installations or two games.
    QCoro::Task<void> runPress(std::function<QCoro::Task<void>()> work);
    void hideLauncherWindow();
    // Applies the controller's state to the drawn control now.
    void redraw();
    // The same, at most about thirty times a second: downloads report progress far more often.
    void redrawSoon();
    // Tells the controller whether the screen still holds the control, whether or not the launcher
    // window itself is hidden in the tray.
    void updateShown();
    // Hiding, showing or moving the control or any widget between it and its window can take it
    // off its screen or put it back.
    void followVisibility(QEvent::Type type);
    void watchAncestors();

    RunController* m_controller;

    enum class ButtonRole { none, install, pause, start };
    ButtonRole m_buttonRole = ButtonRole::none;
    bool m_pressBusy = false;

    class Bar;
    Bar* m_bar;
    CustomText* m_status;
    CustomText* m_percent;
    QLabel* m_savedPath;
    StartButton* m_startButton;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    accessibility::AnnounceThrottle m_announced;
    QElapsedTimer m_clock;
    QList<QPointer<QWidget>> m_ancestors;
};

} // namespace velk
