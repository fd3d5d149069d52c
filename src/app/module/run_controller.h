#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/module/client_patch.h"
#include "app/patch/transfer_rate.h"

class QWidget;

namespace velk {

class CancelToken;

// The game client's installation as the player sees it, without a widget: it runs the automatic
// client check once it exists, asks for the install folder, carries out the settings menu's tasks
// (deferring them while a download runs) and starts the game with a one-time login link. Its view
// draws the state and hands in what needs a widget; the controller's dialogs open on the window's
// navigator, like those of the other modules.
class RunController : public QObject {
    Q_OBJECT
public:
    // Decides the main button.
    enum class DownloadState {
        yet,       // a check or an installation may be running: pause
        paused,    // not installed, stopped, or blocked by maintenance: install
        completed, // the client is current: run
    };
    Q_ENUM(DownloadState)
    // How the last run ended, for the closing message of the task that started it.
    enum class ProgressState { normal, paused, error };
    Q_ENUM(ProgressState)
    // What a run is for.
    using Mode = ClientRunMode;
    // The settings-menu task a stopped run hands over to once it has ended.
    enum class PendingAction { none, manualPatch, unInstallAndInstall, unInstallProgram, logout };
    Q_ENUM(PendingAction)

    // The main screen's maintenance check: true when the player is blocked.
    using InspectCheck = std::function<QCoro::Task<bool>(bool silent)>;
    // Asks the player for the install folder, offering current; the chosen base root, or nullopt
    // when the player did not confirm. asQuestion lets the player decline.
    using FolderChoice = std::function<QCoro::Task<std::optional<QString>>(QString current, bool asQuestion)>;

    // Starts the automatic check on the next turn of the event loop.
    RunController(InspectCheck isInspectState, FolderChoice chooseFolder, QObject* parent = nullptr);

    QString statusText() const { return m_statusText; }
    std::optional<double> percentage() const { return m_percentage; }
    int fileTotal() const { return m_fileTotal; }
    int filesDone() const { return m_filesDone; }
    QString path() const { return m_path; }
    DownloadState downloadState() const { return m_downloadState; }
    bool isTask() const { return m_task; }
    PendingAction pendingAction() const { return m_pendingAction; }
    ProgressState progressState() const { return m_progressState; }
    // The speed and time left while a run's bytes flow; absent before the first byte of a run and
    // once it ended or paused.
    std::optional<TransferRate::Reading> transferReading() const;
    // The clock the speed is measured with (tests drive it by hand).
    void setTransferClock(TransferRate::Clock clock);

    // Whether the view still stands on its screen; results that arrive while it does not are
    // dropped. A controller without a view counts as shown.
    bool isShown() const { return m_shown; }
    void setShown(bool shown) { m_shown = shown; }

    // One run of the client check; false when it did not get to the check or was handed over to a
    // deferred action.
    QCoro::Task<bool> downloadWorld(Mode mode = Mode::check, bool force = false);
    QCoro::Task<bool> getDownloadResult(DownloadResultState state, bool force);
    QCoro::Task<bool> checkRoot(bool force);
    QCoro::Task<bool> openDirectory(bool deleteOld, bool asQuestion);
    // Whether action may run now; otherwise asks to stop the running download and defers action.
    QCoro::Task<bool> ignoreDownload(PendingAction action);
    void stopProgress(PendingAction action);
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

signals:
    // Anything the view shows changed, apart from the figures below.
    void stateChanged();
    // The current file's percentage, the file counts or the file being fetched changed; downloads
    // report these far more often than a view should redraw.
    void progressChanged();
    // The game runs; the launcher steps aside.
    void gameStarted();

private:
    // The retry policy, the same whoever started the run: a run that ended in retry (a file failed
    // and the player chose to go on) is taken up again as the update before the game start. The
    // update shows no size notice, keeps the main button on pause while it runs and closes with its
    // own notice when it does not complete; whoever started the first run learns only that it ran.
    // A deferred action that waits goes first: the ended run is handed over to it instead.
    QCoro::Task<void> retryRun();
    QCoro::Task<void> runSettingsTask(PendingAction action, Mode mode, bool force, QString caseText);
    void startPendingAction(PendingAction action);
    QCoro::Task<void> startGame(QString command);
    // Runs work with the task flag set (the main button pauses meanwhile), clearing it however the
    // work ends. False when the controller is gone by then.
    QCoro::Task<bool> asTask(std::function<QCoro::Task<bool>()> work);
    static QWidget* dialogContext();
    // The run's bytes stopped flowing for good: its figures go.
    void endTransfer();

    InspectCheck m_isInspectState;
    FolderChoice m_chooseFolder;
    // The token of the run in progress; pausing cancels it.
    std::shared_ptr<CancelToken> m_runToken;
    bool m_shown = true;

    QString m_statusText;
    std::optional<double> m_percentage;
    int m_fileTotal = 1;
    int m_filesDone = 0;
    QString m_path;
    DownloadState m_downloadState = DownloadState::yet;
    bool m_task = false;
    PendingAction m_pendingAction = PendingAction::none;
    ProgressState m_progressState = ProgressState::normal;
    TransferRate m_transferRate;
    bool m_transferring = false;
    // Progress reports stop while nothing arrives; the speed shown must still fall then.
    QTimer m_transferTick;
};

} // namespace velk
