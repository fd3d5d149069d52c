#include "app/widgets/progress_bar.h"

#include <cmath>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/i18n/messages.h"
#include "app/log.h"
#include "app/module/auth.h"
#include "app/module/common_method.h"
#include "app/module/error_report.h"
#include "app/module/login_link.h"
#include "app/module/native_channel.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/res_code.h"
#include "app/rest_api/cancel_token.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/folder_input.h"
#include "app/widgets/start_button.h"
#include "platform/error_sink.h"
#include "platform/native/platform_constants.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "platform/window_frame.h"

namespace velk {

namespace {
// About thirty redraws a second at most.
constexpr int kRedrawInterval = 33;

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

// The thin bar of the current file's progress; its frame shows only while there is a figure.
class ProgressBar::Bar : public QWidget {
public:
    static constexpr int kHeight = 6;

    Bar()
    {
        setFixedHeight(kHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setValue(std::optional<double> percentage)
    {
        if (percentage == m_percentage) {
            return;
        }
        m_percentage = percentage;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_percentage) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = box.height() / 2;
        QPainterPath track;
        track.addRoundedRect(box, radius, radius);
        painter.fillPath(track, QColor(255, 255, 255, 15));
        const qreal fraction = std::clamp(*m_percentage / 100.0, 0.0, 1.0);
        if (fraction > 0) {
            QPainterPath filled;
            filled.addRoundedRect(
                QRectF(box.left(), box.top(), std::max(box.height(), box.width() * fraction), box.height()),
                radius, radius);
            QLinearGradient fill(box.topLeft(), box.topRight());
            fill.setColorAt(0, QColor(0x6256FC));
            fill.setColorAt(1, QColor(0x2E72D0));
            painter.fillPath(filled, fill);
        }
        painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
        painter.drawPath(track);
    }

private:
    std::optional<double> m_percentage;
};

ProgressBar::ProgressBar(InspectCheck isInspectState, QWidget* parent)
    : QWidget(parent)
    , m_isInspectState(std::move(isInspectState))
    , m_path(ClientPatchModule::getBaseRoot())
    , m_bar(new Bar)
    , m_status(new CustomText(QString(), TextStyle{.colour = QColor(0xBEBEC0),
                                                   .size = 12,
                                                   .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                                                   .overflow = TextOverflow::ellipsis,
                                                   .maxLines = 1}))
    , m_percent(new CustomText(QString(), TextStyle{.colour = Qt::white,
                                                    .size = 12,
                                                    .weight = 700,
                                                    .alignment = Qt::AlignRight | Qt::AlignVCenter,
                                                    .maxLines = 1}))
    , m_savedPath(new QLabel)
{
    setObjectName(QStringLiteral("ProgressBar"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_savedPath->setFont(CustomText::launcherFont(12));
    m_savedPath->setStyleSheet(QStringLiteral("QLabel { color: #818AB0; background: transparent; }"));
    m_savedPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_savedPath->setCursor(Qt::IBeamCursor);
    m_savedPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    StartButtonActions actions{
        .manualPatch = [this] { return manualPatch(); },
        .unInstallAndInstall = [this] { return unInstallAndInstall(); },
        .unInstallProgram = [this] { return unInstallProgram(); },
        .logout = [this] { return logout(); },
    };
    m_startButton = new StartButton(QString(), {}, std::move(actions));

    auto* infoLine = new QHBoxLayout;
    infoLine->setContentsMargins(0, 0, 0, 0);
    infoLine->setSpacing(12);
    infoLine->addWidget(m_status, 1);
    infoLine->addWidget(m_percent);

    auto* info = new QVBoxLayout;
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(3);
    info->addWidget(m_bar);
    info->addLayout(infoLine);
    info->addWidget(m_savedPath);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 2, 16, 2);
    row->setSpacing(24);
    row->addLayout(info, 1);
    row->addWidget(m_startButton, 0, Qt::AlignVCenter);

    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &ProgressBar::redraw);
    redraw();

    // Once the control stands on its screen; a screen taken away at once starts nothing.
    QTimer::singleShot(0, this, [this] {
        startTask(getVersion(), QStringLiteral("reading the installed version"));
        startTask(downloadWorld(), QStringLiteral("checking the client"));
    });
}

bool ProgressBar::isShown() const
{
    // The launcher window may be hidden in the tray; what counts is that the screen still holds
    // the control.
    return isVisibleTo(window());
}

QString ProgressBar::progressText() const
{
    if (!m_percentage) {
        return QString();
    }
    const double rounded = std::floor(*m_percentage + 0.5);
    return QString::number(rounded, 'f', 0) + QStringLiteral("% (") + QString::number(m_filesDone) +
           QLatin1Char('/') + QString::number(m_fileTotal) + QLatin1Char(')');
}

void ProgressBar::redraw()
{
    m_redrawTimer.stop();
    m_sinceRedraw.start();
    m_bar->setValue(m_percentage);
    m_status->setText(m_statusText);
    m_percent->setText(progressText());
    m_savedPath->setText(Messages::text("savedPath") + ClientPatchModule::mainSaveDirectoryEnv(m_path));

    ButtonRole role = ButtonRole::start;
    if (m_downloadState == DownloadState::paused) {
        role = ButtonRole::install;
    } else if (m_downloadState == DownloadState::yet || m_task) {
        role = ButtonRole::pause;
    }
    if (role == m_buttonRole) {
        return;
    }
    m_buttonRole = role;
    switch (role) {
    case ButtonRole::install:
        m_startButton->setLabel(Messages::text("installButton"));
        m_startButton->setOnPressed([this] {
            std::function<QCoro::Task<void>()> install = [this] {
                const std::optional<QString> mode = QStringLiteral("download");
                return discardResult(downloadWorld(mode, false));
            };
            startTask(runPress(std::move(install)), QStringLiteral("installing the client"));
        });
        break;
    case ButtonRole::pause:
        m_startButton->setLabel(Messages::text("pauseButton"));
        m_startButton->setOnPressed([this] { stopProgress(QString()); });
        break;
    case ButtonRole::start:
    case ButtonRole::none:
        m_startButton->setLabel(Messages::text("startButton"));
        m_startButton->setOnPressed([this] {
            std::function<QCoro::Task<void>()> start = [this] { return onPressedButton(); };
            startTask(runPress(std::move(start)), QStringLiteral("starting the game"));
        });
        break;
    }
}

void ProgressBar::redrawSoon()
{
    if (m_redrawTimer.isActive()) {
        return;
    }
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : kRedrawInterval;
    if (since >= kRedrawInterval) {
        redraw();
    } else {
        m_redrawTimer.start(static_cast<int>(kRedrawInterval - since));
    }
}

QCoro::Task<void> ProgressBar::runPress(std::function<QCoro::Task<void>()> work)
{
    if (m_pressBusy) {
        co_return;
    }
    QPointer<ProgressBar> self(this);
    m_pressBusy = true;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = work();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_pressBusy = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<bool> ProgressBar::downloadWorld(std::optional<QString> mode, bool force)
{
    QPointer<ProgressBar> self(this);
    if (!isShown()) {
        co_return false;
    }
    // A run starts afresh: how an earlier run ended, and an action that earlier run was to hand
    // over, must not be read as this run's.
    m_progressState = ProgressState::normal;
    m_pendingAction.clear();
    // The run's own token: a pause ends this run's transfers and nothing else.
    const auto cancelToken = std::make_shared<CancelToken>();
    m_runToken = cancelToken;

    std::optional<DownloadResultState> state;
    std::exception_ptr failure;
    try {
        const MigrationResult migration = co_await ClientPatchModule::migrateSaveDirectory();
        if (!self) {
            co_return false;
        }
        if (migration.migrate && migration.path) {
            m_path = *migration.path;
            redraw();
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
            redraw();
            co_return false;
        }

        if (!mode) {
            const bool rootReady = co_await checkRoot(force);
            if (!self || !rootReady) {
                co_return false;
            }
        }
        if (m_downloadState == DownloadState::paused) {
            m_downloadState = DownloadState::yet;
            redraw();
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
    // Spent with the run; a run that starts from here (a retry, a deferred action) has its own.
    if (m_runToken == cancelToken) {
        m_runToken.reset();
    }
    startTask(getVersion(), QStringLiteral("reading the installed version"));
    co_return co_await getDownloadResult(*state, force);
}

QCoro::Task<bool> ProgressBar::getDownloadResult(DownloadResultState state, bool force)
{
    QPointer<ProgressBar> self(this);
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
        redraw();
        if (m_pendingAction.isEmpty()) {
            if (state == DownloadResultState::retry) {
                co_await autoPatch();
            }
            co_return true;
        }
        const QString action = m_pendingAction;
        qCInfo(lcClient).noquote() << "starting the deferred action" << action;
        m_progressState = ProgressState::normal;
        startPendingAction(action);
        co_return false;
    }
    case DownloadResultState::error: {
        m_progressState = ProgressState::error;
        // Nothing runs any more: offer the install button again rather than a pause.
        m_downloadState = DownloadState::paused;
        redraw();
        const QString message = Messages::text("errorDownload");
        co_await CustomDialog::show(this, message, DialogType::alert,
                                    DialogOptions().dismissible(false).withIcon());
        co_return true;
    }
    case DownloadResultState::success:
    case DownloadResultState::notStart:
        if (isShown()) {
            m_downloadState = DownloadState::completed;
            redraw();
        }
        co_return true;
    }
    co_return true;
}

void ProgressBar::startPendingAction(const QString& action)
{
    if (action == QLatin1String("manualPatch")) {
        startTask(manualPatch(), QStringLiteral("checking the files"));
    } else if (action == QLatin1String("unInstallAndInstall")) {
        startTask(unInstallAndInstall(), QStringLiteral("reinstalling"));
    } else if (action == QLatin1String("unInstallProgram")) {
        startTask(unInstallProgram(), QStringLiteral("uninstalling"));
    } else if (action == QLatin1String("logout")) {
        startTask(logout(), QStringLiteral("logging out"));
    }
}

QCoro::Task<bool> ProgressBar::checkRoot(bool force)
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

QCoro::Task<bool> ProgressBar::openDirectory(bool deleteOld, bool asQuestion)
{
    QPointer<ProgressBar> self(this);
    // The dialog and its folder input are gone when the answer arrives; the choice is kept here.
    auto chosen = std::make_shared<QString>(m_path);
    auto* input = new FolderInput(*chosen, [chosen](const QString& base) { *chosen = base; });
    const QString message = Messages::text("selectPath");
    const QString confirmLabel = Messages::text("confirmButton");
    const QString cancelLabel = Messages::text("cancelButton");
    const DialogType type = asQuestion ? DialogType::confirm : DialogType::alert;
    const bool confirmed = co_await CustomDialog::show(this, message, type,
                                                       DialogOptions()
                                                           .labels(confirmLabel, cancelLabel)
                                                           .withWidth(350)
                                                           .reversed()
                                                           .dismissible(asQuestion)
                                                           .withCustom(input));
    if (!self || !confirmed) {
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
    redraw();
    co_return true;
}

QCoro::Task<bool> ProgressBar::ignoreDownload(QString action)
{
    QPointer<ProgressBar> self(this);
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
        this, message, DialogType::confirm,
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

void ProgressBar::stopProgress(const QString& action)
{
    m_pendingAction = action;
    if (m_runToken) {
        m_runToken->cancel();
    }
    m_progressState = ProgressState::paused;
    redraw();
}

void ProgressBar::resetProgress(bool format, bool resetPending)
{
    if (format) {
        m_downloadState = DownloadState::paused;
    }
    m_progressState = ProgressState::normal;
    m_percentage.reset();
    m_fileTotal = 1;
    m_filesDone = 0;
    if (resetPending) {
        m_pendingAction.clear();
    }
    redraw();
    startTask(getVersion(), QStringLiteral("reading the installed version"));
}

QCoro::Task<void> ProgressBar::getVersion()
{
    QPointer<ProgressBar> self(this);
    const QString text = co_await CommonMethodModule::getCurrentVersion(false);
    if (!self || !isShown()) {
        co_return;
    }
    m_statusText = text;
    redraw();
}

void ProgressBar::onUpdateProgress(const FileProgress& progress)
{
    if (!isShown()) {
        return;
    }
    if (progress.total > 0) {
        m_percentage = static_cast<double>(progress.received) * 100.0 / static_cast<double>(progress.total);
    }
    m_statusText = QString(progress.savePath).remove(ClientPatchModule::mainSaveDirectoryEnv());
    redrawSoon();
}

void ProgressBar::onFileUpdated(int total, int done)
{
    if (!isShown()) {
        return;
    }
    if (total != m_fileTotal) {
        m_fileTotal = total;
    }
    m_filesDone = done;
    m_percentage = total == done ? 100.0 : 0.0;
    redrawSoon();
}

QCoro::Task<void> ProgressBar::runSettingsTask(QString action, std::optional<QString> mode, bool force,
                                               QString caseText)
{
    QPointer<ProgressBar> self(this);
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
    co_await CustomDialog::show(this, message, DialogType::alert,
                                DialogOptions().withIcon(ended != ProgressState::normal));
    if (self && m_progressState != ProgressState::normal) {
        resetProgress();
    }
}

QCoro::Task<bool> ProgressBar::asTask(std::function<QCoro::Task<bool>()> work)
{
    QPointer<ProgressBar> self(this);
    m_task = true;
    redraw();
    bool result = false;
    std::exception_ptr failure;
    try {
        result = co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    // A control that is gone has nothing left to clear or to tell.
    if (!self) {
        co_return false;
    }
    m_task = false;
    redraw();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<void> ProgressBar::manualPatch()
{
    return runSettingsTask(QStringLiteral("manualPatch"), QStringLiteral("manual"), false,
                           Messages::text("caseManualPatch"));
}

QCoro::Task<void> ProgressBar::unInstallAndInstall()
{
    return runSettingsTask(QStringLiteral("unInstallAndInstall"), std::nullopt, true,
                           Messages::text("caseReinstall"));
}

QCoro::Task<void> ProgressBar::unInstallProgram()
{
    QPointer<ProgressBar> self(this);
    const QString action = QStringLiteral("unInstallProgram");
    const bool allowed = co_await ignoreDownload(action);
    if (!self || !allowed) {
        co_return;
    }
    const QString question = Messages::text("confirmUninstall");
    const bool confirmed = co_await CustomDialog::show(this, question, DialogType::confirm);
    if (!self || !confirmed) {
        co_return;
    }
    const std::function<QCoro::Task<bool>()> remove = [] { return ClientPatchModule::deleteAll(); };
    const bool deleted = co_await asTask(remove);
    if (!self || !deleted) {
        co_return;
    }
    const QString message = Messages::completeMsg(Messages::text("caseUninstall"));
    co_await CustomDialog::show(this, message, DialogType::alert);
    if (self) {
        resetProgress(true);
    }
}

QCoro::Task<void> ProgressBar::logout()
{
    const QString action = QStringLiteral("logout");
    const bool allowed = co_await ignoreDownload(action);
    if (allowed) {
        co_await AuthModule::loginOut();
    }
}

QCoro::Task<bool> ProgressBar::autoPatch()
{
    QPointer<ProgressBar> self(this);
    const std::function<QCoro::Task<bool>()> run = [this] {
        const std::optional<QString> mode = QStringLiteral("auto");
        return downloadWorld(mode, false);
    };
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
    co_await CustomDialog::show(this, message, DialogType::alert, DialogOptions().withIcon());
    if (self) {
        resetProgress();
    }
    co_return false;
}

QCoro::Task<void> ProgressBar::onPressedButton()
{
    QPointer<ProgressBar> self(this);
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
            co_await CustomDialog::show(this, message, DialogType::alert, DialogOptions().withIcon());
            co_return;
        }
        const QJsonObject body = response->data.toObject();
        const ResCode code = resCodeOf(body);
        if (code == ResCode::success) {
            token = body.value(QStringLiteral("result")).toString();
        } else if (code == ResCode::sessionExpired) {
            co_await AuthModule::loginExpired(this);
            co_return;
        }
    }
    if (token.isEmpty()) {
        co_await AuthModule::loginExpired(this);
        co_return;
    }
    if (!isPlainToken(token)) {
        // Anything else would spill into further arguments of the game's command line.
        report(QStringLiteral("the game-start token is not a plain token; the game was not started"));
        const QString message = Messages::text("errorSystem");
        co_await CustomDialog::show(this, message, DialogType::alert, DialogOptions().withIcon());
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

QCoro::Task<void> ProgressBar::startGame(QString command)
{
    QPointer<ProgressBar> self(this);
    channel::Value::Map argument{
        {channel::Value(std::string("exeFile")), channel::Value(command.toStdString())}};
    const channel::MethodResult result =
        co_await NativeChannel::invoke(std::string("startNewVersion"), channel::Value(std::move(argument)));
    if (result.isSuccess()) {
        qCInfo(lcClient) << "the game started";
        if (self) {
            hideLauncherWindow();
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
    co_await CustomDialog::show(this, message, DialogType::alert, DialogOptions().withIcon());
}

void ProgressBar::hideLauncherWindow()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* app = qobject_cast<MyApp*>(w)) {
            if (WindowFrame* frame = app->frame()) {
                // The launcher stays in the tray while the game runs; without a tray it stays on
                // the taskbar, or the player could not reach it any more.
                if (shell::hasSystemTray()) {
                    frame->hide();
                } else {
                    frame->minimize();
                }
            }
            return;
        }
    }
    qCWarning(lcClient) << "no launcher window to hide";
}

} // namespace velk
