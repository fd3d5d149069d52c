#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/module/client_patch.h"

class QLabel;

namespace velk {

class CancelToken;
class CustomText;
class StartButton;

// The install, pause and run control along the bottom of the main screen. It runs the automatic
// client check when it appears, asks for the install folder, carries out the settings menu's tasks
// (deferring them while a download runs) and starts the game with a one-time login link.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    // Decides the main button.
    enum class DownloadState {
        yet,       // a check or an installation may be running: pause
        paused,    // not installed, stopped, or blocked by maintenance: install
        completed, // the client is current: run
    };
    // How the last run ended, for the closing message of the task that started it.
    enum class ProgressState { normal, paused, error };

    // The main screen's maintenance check: true when the player is blocked.
    using InspectCheck = std::function<QCoro::Task<bool>(bool silent)>;

    static constexpr int kHeight = 50;

    explicit ProgressBar(InspectCheck isInspectState, QWidget* parent = nullptr);

    QString statusText() const { return m_statusText; }
    std::optional<double> percentage() const { return m_percentage; }
    int fileTotal() const { return m_fileTotal; }
    int filesDone() const { return m_filesDone; }
    QString path() const { return m_path; }
    DownloadState downloadState() const { return m_downloadState; }
    bool isTask() const { return m_task; }
    QString pendingAction() const { return m_pendingAction; }
    ProgressState progressState() const { return m_progressState; }

    StartButton* startButton() const { return m_startButton; }
    CustomText* statusLine() const { return m_status; }
    CustomText* percentLine() const { return m_percent; }
    QLabel* savedPathLine() const { return m_savedPath; }
    // "57% (3/120)" while a percentage is present, else "".
    QString progressText() const;
    // Whether the control still stands on its screen; results that arrive later are dropped.
    bool isShown() const;

    // One run of the client check; false when it did not get to the check or was handed over to a
    // deferred action.
    QCoro::Task<bool> downloadWorld(std::optional<QString> mode = std::nullopt, bool force = false);
    QCoro::Task<bool> getDownloadResult(DownloadResultState state, bool force);
    QCoro::Task<bool> checkRoot(bool force);
    QCoro::Task<bool> openDirectory(bool deleteOld, bool asQuestion);
    // Whether action may run now; otherwise asks to stop the running download and defers action.
    QCoro::Task<bool> ignoreDownload(QString action);
    void stopProgress(const QString& action);
    void resetProgress(bool format = false, bool resetPending = true);
    QCoro::Task<void> getVersion();
    void onUpdateProgress(const FileProgress& progress);
    void onFileUpdated(int total, int done);

    QCoro::Task<void> manualPatch();
    QCoro::Task<void> unInstallAndInstall();
    QCoro::Task<void> unInstallProgram();
    QCoro::Task<void> logout();
    // The update before the game starts; true when the game may start.
    QCoro::Task<bool> autoPatch();
    QCoro::Task<void> onPressedButton();

private:
    QCoro::Task<void> runSettingsTask(QString action, std::optional<QString> mode, bool force,
                                      QString caseText);
    void startPendingAction(const QString& action);
    QCoro::Task<void> startGame(QString command);
    // Runs work with the task flag set (the main button pauses meanwhile), clearing it however the
    // work ends. False when the control is gone by then.
    QCoro::Task<bool> asTask(std::function<QCoro::Task<bool>()> work);
    // A press of the main button whose work is still under way swallows further presses: a double
    // click must not start two installations or two games.
    QCoro::Task<void> runPress(std::function<QCoro::Task<void>()> work);
    void hideLauncherWindow();
    // Applies the state to the drawn control now.
    void redraw();
    // The same, at most about thirty times a second: downloads report progress far more often.
    void redrawSoon();

    InspectCheck m_isInspectState;
    // The token of the run in progress; pausing cancels it.
    std::shared_ptr<CancelToken> m_runToken;

    QString m_statusText;
    std::optional<double> m_percentage;
    int m_fileTotal = 1;
    int m_filesDone = 0;
    QString m_path;
    DownloadState m_downloadState = DownloadState::yet;
    bool m_task = false;
    QString m_pendingAction;
    ProgressState m_progressState = ProgressState::normal;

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
};

} // namespace velk
