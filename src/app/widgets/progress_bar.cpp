#include "app/widgets/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/app_log_categories.h"
#include "app/i18n/messages.h"
#include "app/module/client_patch.h"
#include "app/patch/transfer_rate.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/folder_input.h"
#include "app/widgets/start_button.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "platform/window_frame.h"

namespace velk {

namespace {
// About thirty redraws a second at most.
constexpr int kRedrawInterval = 33;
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

ProgressBar::ProgressBar(RunController::InspectCheck isInspectState, QWidget* parent)
    : QWidget(parent)
    , m_controller(new RunController(
          std::move(isInspectState),
          [this](QString current, bool asQuestion) { return chooseFolder(std::move(current), asQuestion); },
          this))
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
    m_clock.start();
    m_bar->setObjectName(QStringLiteral("progressTrack"));
    accessibility::setNameKey(m_bar, "a11yProgress");
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_savedPath->setFont(CustomText::launcherFont(12));
    m_savedPath->setStyleSheet(QStringLiteral("QLabel { color: #818AB0; background: transparent; }"));
    m_savedPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_savedPath->setCursor(Qt::IBeamCursor);
    m_savedPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    RunController* controller = m_controller;
    StartButtonActions actions{
        .manualPatch = [controller] { return controller->manualPatch(); },
        .unInstallAndInstall = [controller] { return controller->unInstallAndInstall(); },
        .unInstallProgram = [controller] { return controller->unInstallProgram(); },
        .logout = [controller] { return controller->logout(); },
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
    connect(m_controller, &RunController::stateChanged, this, &ProgressBar::redraw);
    connect(m_controller, &RunController::progressChanged, this, &ProgressBar::redrawSoon);
    connect(m_controller, &RunController::gameStarted, this, &ProgressBar::hideLauncherWindow);
    updateShown();
    redraw();
}

bool ProgressBar::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    followVisibility(event->type());
    return handled;
}

bool ProgressBar::eventFilter(QObject* watched, QEvent* event)
{
    followVisibility(event->type());
    return QWidget::eventFilter(watched, event);
}

void ProgressBar::followVisibility(QEvent::Type type)
{
    switch (type) {
    case QEvent::ParentChange:
        watchAncestors();
        updateShown();
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        updateShown();
        break;
    default:
        break;
    }
}

void ProgressBar::watchAncestors()
{
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors)) {
        if (ancestor) {
            ancestor->removeEventFilter(this);
        }
    }
    m_ancestors.clear();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_ancestors.append(w);
    }
}

void ProgressBar::updateShown()
{
    // The launcher window may be hidden in the tray; what counts is that the screen still holds
    // the control.
    m_controller->setShown(isVisibleTo(window()));
}

QString ProgressBar::progressText() const
{
    const std::optional<double> percentage = m_controller->percentage();
    if (!percentage) {
        return QString();
    }
    const double rounded = std::floor(*percentage + 0.5);
    QString text = QString::number(rounded, 'f', 0) + QStringLiteral("% (") +
                   QString::number(m_controller->filesDone()) + QLatin1Char('/') +
                   QString::number(m_controller->fileTotal()) + QLatin1Char(')');
    if (const auto reading = m_controller->transferReading()) {
        const QString separator = QStringLiteral(" \u00B7 ");
        if (reading->bytesPerSecond) {
            text += separator + rateText(*reading->bytesPerSecond);
        }
        if (reading->secondsLeft) {
            text += separator + timeLeftText(*reading->secondsLeft);
        }
    }
    return text;
}

void ProgressBar::redraw()
{
    using DownloadState = RunController::DownloadState;
    m_redrawTimer.stop();
    m_sinceRedraw.start();
    const std::optional<double> percentage = m_controller->percentage();
    m_bar->setValue(percentage);
    if (m_announced.pass(percentage ? std::optional<int>(static_cast<int>(std::lround(*percentage)))
                                    : std::nullopt,
                         m_clock.elapsed())) {
        accessibility::announceValue(m_bar, std::lround(*percentage));
    }
    m_status->setText(m_controller->statusText());
    m_percent->setText(progressText());
    m_savedPath->setText(Messages::text("savedPath") +
                         ClientPatchModule::mainSaveDirectoryEnv(m_controller->path()));

    ButtonRole role = ButtonRole::start;
    if (m_controller->downloadState() == DownloadState::paused) {
        role = ButtonRole::install;
    } else if (m_controller->downloadState() == DownloadState::yet || m_controller->isTask()) {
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
                return discardResult(m_controller->downloadWorld(RunController::Mode::download, false));
            };
            startTask(runPress(std::move(install)), QStringLiteral("installing the client"));
        });
        break;
    case ButtonRole::pause:
        m_startButton->setLabel(Messages::text("pauseButton"));
        m_startButton->setOnPressed(
            [this] { m_controller->stopProgress(RunController::PendingAction::none); });
        break;
    case ButtonRole::start:
    case ButtonRole::none:
        m_startButton->setLabel(Messages::text("startButton"));
        m_startButton->setOnPressed([this] {
            std::function<QCoro::Task<void>()> start = [this] { return m_controller->onPressedButton(); };
            startTask(runPress(std::move(start)), QStringLiteral("starting the game"));
        });
        break;
    }
}

QWidget* ProgressBar::bar() const
{
    return m_bar;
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

QCoro::Task<std::optional<QString>> ProgressBar::chooseFolder(QString current, bool asQuestion)
{
    // The dialog and its folder input are gone when the answer arrives; the choice is kept here.
    auto chosen = std::make_shared<QString>(std::move(current));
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
    if (!confirmed) {
        co_return std::nullopt;
    }
    co_return *chosen;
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
    qCWarning(lcUi) << "no launcher window to hide";
}

} // namespace velk
