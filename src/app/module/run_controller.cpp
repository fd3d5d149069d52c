#include "app/module/run_controller.h"

#include <stdexcept>

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include "app/app_log_categories.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/common_method.h"
#include "app/module/error_report.h"
#include "app/module/login_link.h"
#include "app/module/native_channel.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/cancel_token.h"
#include "app/rest_api/res_code.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/error_sink.h"
#include "platform/native/platform_constants.h"
#include "platform/task.h"

namespace velk {

namespace {

const char* nameOf(DownloadResultState state)
{
    switch (state) {
    case DownloadResultState::success:
        return "success";
    case DownloadResultState::notStart:
        return "notStart";
    case DownloadResultState::paused:
        return "paused";
    case DownloadResultState::retry:
        return "retry";
    case DownloadResultState::error:
        return "error";
    }
    return "unknown";
}

const char* nameOf(RunController::PendingAction action)
{
    switch (action) {
    case RunController::PendingAction::none:
        return "none";
    case RunController::PendingAction::manualPatch:
        return "manualPatch";
    case RunController::PendingAction::unInstallAndInstall:
        return "unInstallAndInstall";
    case RunController::PendingAction::unInstallProgram:
        return "unInstallProgram";
    case RunController::PendingAction::logout:
        return "logout";
    }
    return "unknown";
}

QString gameExecutableName()
{
    return QString::fromLatin1(platform::kGameExecutable) + QString::fromLatin1(platform::kExecutableSuffix);
}

// A drive root such as "D:/" (or "/" here) is never deleted as an old installation.
bool isBareDriveRoot(const QString& root)
{
    return root == QLatin1String(platform::kBareDriveRoot) ||
           root.split(QStringLiteral(":/")).last().isEmpty();
}

void report(const QString& text)
{
    startTask(ErrorModule::sentryCapture(text), QStringLiteral("reporting a client run failure"));
}

} // namespace

RunController::RunController(InspectCheck isInspectState, FolderChoice chooseFolder, QObject* parent)
    : QObject(parent)
    , m_isInspectState(std::move(isInspectState))
    , m_chooseFolder(std::move(chooseFolder))
    , m_path(ClientPatchModule::getBaseRoot())
{
    m_transferTick.setInterval(static_cast<int>(TransferRate::kHoldMs));
    connect(&m_transferTick, &QTimer::timeout, this, &RunController::progressChanged);
    // Once the view stands on its screen; a screen taken away at once starts nothing.
    QTimer::singleShot(0, this, [this] {
        startTask(getVersion(), QStringLiteral("reading the installed version"));
        startTask(downloadWorld(), QStringLiteral("checking the client"));
    });
}

QWidget* RunController::dialogContext()
{
    return CustomNavigator::instance().getContext();
}

QCoro::Task<bool> RunController::downloadWorld(Mode mode, bool force)
{
    QPointer<RunController> self(this);
    if (!isShown()) {
        co_return false;
    }
    // A run starts afresh: how an earlier run ended, and an action that earlier run was to hand
    // over, must not be read as this run's.
    m_progressState = ProgressState::normal;
    m_pendingAction = PendingAction::none;
    // The run's own token: a pause ends this run's transfers and nothing else.
    const auto cancelToken = std::make_shared<CancelToken>();
    m_runToken = cancelToken;
    m_transferRate.reset();

    std::optional<DownloadResultState> state;
    std::exception_ptr failure;
    try {
        const MigrationResult migration = co_await ClientPatchModule::migrateSaveDirectory();
        if (!self) {
            co_return false;
        }
        if (migration.migrate && migration.path) {
            m_path = *migration.path;
            emit stateChanged();
        }

        bool blocked = false;
        if (m_isInspectState) {
            blocked = co_await m_isInspectState(false);
            if (!self) {
                co_return false;
            }
        }
        if (blocked) {
            m_downloadState = DownloadState::paused;
            emit stateChanged();
            co_return false;
        }

        if (mode == Mode::check) {
            const bool rootReady = co_await checkRoot(force);
            if (!self || !rootReady) {
                co_return false;
            }
        }
        if (m_downloadState == DownloadState::paused) {
            m_downloadState = DownloadState::yet;
            emit stateChanged();
        }

        // Named before the await: g++ 12 destroys lambda temporaries of an await twice.
        FileProgressCallback onProgress = [self](const FileProgress& progress) {
            if (self) {
                self->onUpdateProgress(progress);
            }
        };
        FileCountCallback onFileCount = [self](int total, int done) {
            if (self) {
                self->onFileUpdated(total, done);
            }
        };
        state = co_await ClientPatchModule::checkClientVer(std::move(onProgress), std::move(onFileCount),
                                                           mode, force, cancelToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever broke the run, the player gets the error notice and the install button back
        // instead of a pause button over nothing.
        qCWarning(lcClient).noquote() << "client run failed:" << errors::describe(failure);
        report(errors::describe(failure));
        state = DownloadResultState::error;
    }
    if (!self) {
        co_return false;
    }
    endTransfer();
    // Spent with the run; a run that starts from here (a retry, a deferred action) has its own.
    if (m_runToken == cancelToken) {
        m_runToken.reset();
    }
    startTask(getVersion(), QStringLiteral("reading the installed version"));
    co_return co_await getDownloadResult(*state, force);
}

QCoro::Task<bool> RunController::getDownloadResult(DownloadResultState state, bool force)
{
    QPointer<RunController> self(this);
    qCInfo(lcClient) << "client run ended:" << nameOf(state);
    switch (state) {
    case DownloadResultState::paused:
    case DownloadResultState::retry: {
        m_downloadState = DownloadState::paused;
        // Kept for the task that started the run: it tells the player the run was paused (and
        // the game must not start after a paused update).
        if (state == DownloadResultState::paused) {
            m_progressState = ProgressState::paused;
        }
        if (!force) {
            m_percentage.reset();
            m_fileTotal = 1;
            m_filesDone = 0;
            startTask(getVersion(), QStringLiteral("reading the installed version"));
        }
        emit stateChanged();
        if (m_pendingAction == PendingAction::none) {
            if (state == DownloadResultState::retry) {
                co_await retryRun();
            }
            co_return true;
        }
        const PendingAction action = m_pendingAction;
        qCInfo(lcClient) << "starting the deferred action" << nameOf(action);
        m_progressState = ProgressState::normal;
        startPendingAction(action);
        co_return false;
    }
    case DownloadResultState::error: {
        m_progressState = ProgressState::error;
        // Nothing runs any more: offer the install button again rather than a pause.
        m_downloadState = DownloadState::paused;
        emit stateChanged();
        const QString message = Messages::text("errorDownload");
        co_await CustomDialog::show(dialogContext(), message, DialogType::alert,
                                    DialogOptions().dismissible(false).withIcon());
        co_return true;
    }
    case DownloadResultState::success:
    case DownloadResultState::notStart:
        if (isShown()) {
            m_downloadState = DownloadState::completed;
            emit stateChanged();
        }
        co_return true;
    }
    co_return true;
}

QCoro::Task<void> RunController::retryRun()
{
    co_await autoPatch();
}

void RunController::startPendingAction(PendingAction action)
{
    switch (action) {
    case PendingAction::manualPatch:
        startTask(manualPatch(), QStringLiteral("checking the files"));
        break;
    case PendingAction::unInstallAndInstall:
        startTask(unInstallAndInstall(), QStringLiteral("reinstalling"));
        break;
    case PendingAction::unInstallProgram:
        startTask(unInstallProgram(), QStringLiteral("uninstalling"));
        break;
    case PendingAction::logout:
        startTask(logout(), QStringLiteral("logging out"));
        break;
    case PendingAction::none:
        break;
    }
}

QCoro::Task<bool> RunController::checkRoot(bool force)
{
    if (force) {
        co_return co_await openDirectory(true, true);
    }
    if (ClientPatchModule::getBaseRoot() != QString::fromStdString(platform::defaultInstallBaseRoot())) {
        co_return true;
    }
    if (QFileInfo(ClientPatchModule::mainSaveDirectoryEnv() + QLatin1Char('/') + gameExecutableName())
            .isFile()) {
        co_return true;
    }
    co_return co_await openDirectory(false, false);
}

QCoro::Task<bool> RunController::openDirectory(bool deleteOld, bool asQuestion)
{
    QPointer<RunController> self(this);
    if (!m_chooseFolder) {
        throw std::logic_error("the install folder is chosen through a view");
    }
    QCoro::Task<std::optional<QString>> asking = m_chooseFolder(m_path, asQuestion);
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!self || !chosen) {
        co_return false;
    }
    if (deleteOld) {
        const QString root = ClientPatchModule::mainSaveDirectoryEnv();
        if (!isBareDriveRoot(root) && QFileInfo::exists(root)) {
            const bool deleted = co_await ClientPatchModule::deleteAll();
            if (!self || !deleted) {
                co_return false;
            }
        }
    }
    const QString base = *chosen;
    co_await ClientPatchModule::setBaseRoot(base);
    if (!self) {
        co_return false;
    }
    m_path = base;
    emit stateChanged();
    co_return true;
}

QCoro::Task<bool> RunController::ignoreDownload(PendingAction action)
{
    QPointer<RunController> self(this);
    if (m_downloadState == DownloadState::paused && m_pendingAction == action) {
        co_return true;
    }
    if (m_downloadState == DownloadState::paused || (m_downloadState != DownloadState::yet && !m_task)) {
        co_return true;
    }
    const QString message = Messages::text("confirmContinue");
    const QString confirmLabel = Messages::text("continueButton");
    const QString cancelLabel = Messages::text("cancelButton");
    const bool confirmed = co_await CustomDialog::show(
        dialogContext(), message, DialogType::confirm,
        DialogOptions().labels(confirmLabel, cancelLabel).dismissible(true).withIcon());
    if (!self || !confirmed) {
        co_return false;
    }
    // The run may have ended while the question was open: then there is nothing to stop, and the
    // action runs now instead of waiting for a hand-over that will not come.
    if (m_downloadState == DownloadState::paused || (m_downloadState != DownloadState::yet && !m_task)) {
        co_return true;
    }
    stopProgress(action);
    co_return false;
}

void RunController::stopProgress(PendingAction action)
{
    m_pendingAction = action;
    if (m_runToken) {
        m_runToken->cancel();
    }
    endTransfer();
    m_progressState = ProgressState::paused;
    emit stateChanged();
}

void RunController::resetProgress(bool format, bool resetPending)
{
    if (format) {
        m_downloadState = DownloadState::paused;
    }
    m_progressState = ProgressState::normal;
    m_percentage.reset();
    m_fileTotal = 1;
    m_filesDone = 0;
    if (resetPending) {
        m_pendingAction = PendingAction::none;
    }
    emit stateChanged();
    startTask(getVersion(), QStringLiteral("reading the installed version"));
}

QCoro::Task<void> RunController::getVersion()
{
    QPointer<RunController> self(this);
    const QString text = co_await CommonMethodModule::getCurrentVersion(false);
    if (!self || !isShown()) {
        co_return;
    }
    m_statusText = text;
    emit stateChanged();
}

void RunController::onUpdateProgress(const FileProgress& progress)
{
    if (!isShown()) {
        return;
    }
    if (progress.total > 0) {
        m_percentage = static_cast<double>(progress.received) * 100.0 / static_cast<double>(progress.total);
    }
    // While present files are hashed the bar goes under the check's name, then under each file's.
    m_statusText = progress.phase == SyncPhase::verifying
                       ? Messages::text("manualPatch")
                       : QString(progress.savePath).remove(ClientPatchModule::mainSaveDirectoryEnv());
    // Reports of a paused run's last transfer may still come in; they do not bring the figures back.
    if (progress.runReceived > 0 && !(m_runToken && m_runToken->isCancelled())) {
        m_transferRate.add(progress.runReceived, progress.runLeft);
        m_transferring = true;
        if (!m_transferTick.isActive()) {
            m_transferTick.start();
        }
    }
    emit progressChanged();
}

std::optional<TransferRate::Reading> RunController::transferReading() const
{
    if (!m_transferring) {
        return std::nullopt;
    }
    return m_transferRate.reading();
}

void RunController::setTransferClock(TransferRate::Clock clock)
{
    m_transferRate = TransferRate(std::move(clock));
}

void RunController::endTransfer()
{
    m_transferring = false;
    m_transferTick.stop();
    m_transferRate.reset();
    emit progressChanged();
}

void RunController::onFileUpdated(int total, int done)
{
    if (!isShown()) {
        return;
    }
    if (total != m_fileTotal) {
        m_fileTotal = total;
    }
    m_filesDone = done;
    m_percentage = total == done ? 100.0 : 0.0;
    emit progressChanged();
}

QCoro::Task<void> RunController::runSettingsTask(PendingAction action, Mode mode, bool force,
                                                 QString caseText)
{
    QPointer<RunController> self(this);
    const bool allowed = co_await ignoreDownload(action);
    if (!self || !allowed) {
        co_return;
    }
    const std::function<QCoro::Task<bool>()> run = [this, mode, force] { return downloadWorld(mode, force); };
    const bool ran = co_await asTask(run);
    if (!self || !ran) {
        co_return;
    }
    const ProgressState ended = m_progressState;
    const QString message = ended == ProgressState::error    ? Messages::errorMsg(caseText)
                            : ended == ProgressState::paused ? Messages::pauseMsg(caseText)
                                                             : Messages::completeMsg(caseText);
    co_await CustomDialog::show(dialogContext(), message, DialogType::alert,
                                DialogOptions().withIcon(ended != ProgressState::normal));
    if (self && m_progressState != ProgressState::normal) {
        resetProgress();
    }
}

QCoro::Task<bool> RunController::asTask(std::function<QCoro::Task<bool>()> work)
{
    QPointer<RunController> self(this);
    m_task = true;
    emit stateChanged();
    bool result = false;
    std::exception_ptr failure;
    try {
        result = co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    // A controller that is gone has nothing left to clear or to tell.
    if (!self) {
        co_return false;
    }
    m_task = false;
    emit stateChanged();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<void> RunController::manualPatch()
{
    return runSettingsTask(PendingAction::manualPatch, Mode::manual, false,
                           Messages::text("caseManualPatch"));
}

QCoro::Task<void> RunController::unInstallAndInstall()
{
    return runSettingsTask(PendingAction::unInstallAndInstall, Mode::check, true,
                           Messages::text("caseReinstall"));
}

QCoro::Task<void> RunController::unInstallProgram()
{
    QPointer<RunController> self(this);
    const bool allowed = co_await ignoreDownload(PendingAction::unInstallProgram);
    if (!self || !allowed) {
        co_return;
    }
    const QString question = Messages::text("confirmUninstall");
    const bool confirmed = co_await CustomDialog::show(dialogContext(), question, DialogType::confirm);
    if (!self || !confirmed) {
        co_return;
    }
    const std::function<QCoro::Task<bool>()> remove = [] { return ClientPatchModule::deleteAll(); };
    const bool deleted = co_await asTask(remove);
    if (!self || !deleted) {
        co_return;
    }
    const QString message = Messages::completeMsg(Messages::text("caseUninstall"));
    co_await CustomDialog::show(dialogContext(), message, DialogType::alert);
    if (self) {
        resetProgress(true);
    }
}

QCoro::Task<void> RunController::logout()
{
    const bool allowed = co_await ignoreDownload(PendingAction::logout);
    if (allowed) {
        co_await AuthModule::loginOut();
    }
}

QCoro::Task<bool> RunController::autoPatch()
{
    QPointer<RunController> self(this);
    const std::function<QCoro::Task<bool>()> run = [this] { return downloadWorld(Mode::automatic, false); };
    const bool ran = co_await asTask(run);
    if (!self || !ran) {
        co_return false;
    }
    if (m_progressState == ProgressState::normal) {
        resetProgress();
        co_return true;
    }
    const QString caseText = Messages::text("caseAutoPatch");
    const QString message =
        m_progressState == ProgressState::error ? Messages::errorMsg(caseText) : Messages::pauseMsg(caseText);
    co_await CustomDialog::show(dialogContext(), message, DialogType::alert, DialogOptions().withIcon());
    if (self) {
        resetProgress();
    }
    co_return false;
}

QCoro::Task<void> RunController::onPressedButton()
{
    QPointer<RunController> self(this);
    QString token = AuthModule::token();
    const QString accessKey = AuthModule::accessKey();
    if (token.isEmpty() && !accessKey.isEmpty()) {
        // Built before the await: g++ 12 cannot keep a character array alive across one.
        const QString header = QString::fromLatin1(ApiMethod::kAccessKeyHeader);
        RequestHeaders headers{{header, accessKey}};
        const QString url = ApiPath::worldLinkApi(AuthModule::currentEnv());
        const ApiResult result = co_await ApiMethod::post(url, std::nullopt, std::move(headers));
        ErrorModule::reportFailure(result);
        const std::optional<HttpResponse> response = result.answer();
        if (!self) {
            co_return;
        }
        if (!response || response->statusCode != 200) {
            const QString message = Messages::text("errorSystem");
            co_await CustomDialog::show(dialogContext(), message, DialogType::alert,
                                        DialogOptions().withIcon());
            co_return;
        }
        const QJsonObject body = response->data.toObject();
        const ResCode code = resCodeOf(body);
        if (code == ResCode::success) {
            token = body.value(QStringLiteral("result")).toString();
        } else if (code == ResCode::sessionExpired) {
            co_await AuthModule::loginExpired(dialogContext());
            co_return;
        }
    }
    if (token.isEmpty()) {
        co_await AuthModule::loginExpired(dialogContext());
        co_return;
    }
    if (!isPlainToken(token)) {
        // Anything else would spill into further arguments of the game's command line.
        report(QStringLiteral("the game-start token is not a plain token; the game was not started"));
        const QString message = Messages::text("errorSystem");
        co_await CustomDialog::show(dialogContext(), message, DialogType::alert, DialogOptions().withIcon());
        co_return;
    }
    // The install root of this moment: the update below never moves it.
    const QString command = QLatin1Char('"') + ClientPatchModule::mainSaveDirectoryEnv() + QLatin1Char('/') +
                            gameExecutableName() + QStringLiteral("\" zodazudaz://") + token +
                            QLatin1Char('/');
    // A login link's token starts the game once; the next start asks for a new one.
    if (!AuthModule::token().isEmpty()) {
        AuthModule::setToken(QString());
    }
    const bool ready = co_await autoPatch();
    if (!self || !ready) {
        co_return;
    }
    co_await startGame(command);
}

QCoro::Task<void> RunController::startGame(QString command)
{
    QPointer<RunController> self(this);
    channel::Value::Map argument{
        {channel::Value(std::string("exeFile")), channel::Value(command.toStdString())}};
    const channel::MethodResult result =
        co_await NativeChannel::invoke(std::string("startNewVersion"), channel::Value(std::move(argument)));
    if (result.isSuccess()) {
        qCInfo(lcClient) << "the game started";
        if (self) {
            emit gameStarted();
        }
        co_return;
    }
    // The command carries the one-time token: only the host's answer goes into the report.
    const QString reason =
        result.isError()
            ? QString::fromStdString(result.errorCode() + ": " + result.errorMessage().value_or(""))
            : QStringLiteral("the host cannot start programs");
    qCWarning(lcClient).noquote() << "the game did not start:" << reason;
    report(QStringLiteral("the game did not start: ") + reason);
    if (!self) {
        co_return;
    }
    const QString message = Messages::text("errorSystem");
    co_await CustomDialog::show(dialogContext(), message, DialogType::alert, DialogOptions().withIcon());
}

} // namespace velk
