#include "app/page/launcher_main.h"

#include <chrono>

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/i18n/messages.h"
#include "app/main.h"
#include "app/module/auth.h"
#include "app/page/self_update_dialogs.h"
#include "app/module/blockchain.h"
#include "app/module/common_method.h"
#include "app/module/error_report.h"
#include "app/module/login_link.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/res_code.h"
#include "app/routes/navigator.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/card_banner.h"
#include "app/widgets/content_layout.h"
#include "app/widgets/content_wrapper.h"
#include "app/widgets/friends.h"
#include "app/widgets/gradient_background.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/progress_bar.h"
#include "app/widgets/start_button.h"
#include "app/widgets/title_bar.h"
#include "platform/error_sink.h"
#include "platform/link_source.h"
#include "platform/task.h"

namespace velk {

LauncherMainPage::LauncherMainPage(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("LauncherMainPage"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_busyPage = new GradientBackground(m_busy);
    m_stack->addWidget(m_busyPage);

    redraw();

    // Once the screen is in place; a screen taken away before it started does nothing.
    QTimer::singleShot(0, this, [this] {
        if (!isHidden()) {
            startTask(initApp(), QStringLiteral("starting the main screen"));
        }
    });
}

bool LauncherMainPage::isCurrent() const
{
    // The window may be hidden in the tray (after the game started, or before its first frame);
    // the screen is still in charge then, and its start-up and checks go on.
    return Navigator::isCurrentScreen(this);
}

int LauncherMainPage::panelHeight() const
{
    return kWindowSize.height() - kChromeHeight;
}

void LauncherMainPage::redraw()
{
    m_busy->setProgress(m_progressText);
    if (!m_busyFlag && !m_main) {
        buildMain();
    }
    if (m_main) {
        m_content->setMaintenance(m_maintenance);
        m_profile->setUserInfo(m_userInfo);
        m_profile->setBalance(m_balance);
    }
    QWidget* shown = m_busyFlag ? m_busyPage : m_main;
    const bool arriving = m_stack->currentWidget() != shown;
    m_stack->setCurrentWidget(shown);
    if (arriving && shown == m_main) {
        orderFocus();
        // The keyboard starts where the screen's main action is.
        m_progressBar->startButton()->mainButton()->setFocus(Qt::OtherFocusReason);
    }
}

// The panels come into being when the busy view first ends: the progress controller starts its
// client check as it appears, which must not happen behind the busy view.
void LauncherMainPage::buildMain()
{
    const int height = panelHeight();
    m_progressBar =
        new ProgressBar([self = QPointer<LauncherMainPage>(this)](bool silent) -> QCoro::Task<bool> {
            if (!self) {
                co_return false;
            }
            co_return co_await self->isInspectState(silent);
        });
    m_content = new ContentLayout(height - kProgressAreaHeight, m_maintenance);
    auto* panelColumn = new QWidget;
    auto* column = new QVBoxLayout(panelColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_content);
    column->addStretch(1);
    column->addWidget(m_progressBar);

    m_profile = new Friends(height, m_userInfo, m_balance);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addWidget(new ContentWrapper(panelColumn, false, height), 1, Qt::AlignTop);
    rowLayout->addWidget(m_profile, 0, Qt::AlignTop);
    m_main = new GradientBackground(row);
    m_stack->addWidget(m_main);
    // The cards arrive with the banner lists, after the rest of the screen.
    connect(m_content, &ContentLayout::bannerInfoFinished, this, &LauncherMainPage::orderFocus);
}

void LauncherMainPage::orderFocus()
{
    // Tab order is kept per window; before the screen is in the launcher's window there is none.
    if (!m_main || !window()->findChild<TitleBar*>()) {
        return;
    }
    StartButton* start = m_progressBar->startButton();
    QList<QWidget*> order{start->mainButton(), start->settingButton()};
    if (ImageBanner* banners = m_content->imageBanner()) {
        order << banners->previousButton() << banners->carousel() << banners->nextButton();
    }
    if (CardBanner* cards = m_content->cardBanner()) {
        for (BannerCard* card : cards->cards()) {
            order << card;
        }
    }
    order << m_profile->profileStrip();
    if (auto* titleBar = window()->findChild<TitleBar*>()) {
        order << titleBar->minimizeButton() << titleBar->closeButton();
    }
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

QCoro::Task<void> LauncherMainPage::initApp()
{
    QPointer<LauncherMainPage> self(this);
    co_await getUserInfo();
    if (!self) {
        co_return;
    }
    startTask(isInspectState(true), QStringLiteral("refreshing the maintenance state"));
    if (LinkSource* links = LinkSource::current()) {
        connect(links, &LinkSource::linkReceived, this, [this](const QString& link) {
            if (LoginLink::isLoginLink(link)) {
                // Shown with the next redraw: the login's update callback decides.
                m_busyFlag = true;
                startTask(changeLogin(link), QStringLiteral("logging in with a link"));
            }
        });
    }
    co_await sleepFor(std::chrono::milliseconds(kBusyTailMs));
    if (self && self->isCurrent()) {
        m_busyFlag = false;
        redraw();
    }
}

QCoro::Task<void> LauncherMainPage::getUserInfo()
{
    QPointer<LauncherMainPage> self(this);
    const QString accessKey = AuthModule::accessKey();
    if (accessKey.isEmpty()) {
        co_return;
    }
    const RequestHeaders headers{{QString::fromLatin1(ApiMethod::kAccessKeyHeader), accessKey}};
    const std::optional<QJsonObject> noBody;
    const ApiResult result =
        co_await ApiMethod::post(ApiPath::userApi(AuthModule::currentEnv()), noBody, headers);
    ErrorModule::reportFailure(result);
    const auto response = result.answer();
    // A screen that is gone was left for another session or none: its answer is stale.
    if (!self || !response || response->statusCode != 200) {
        co_return;
    }
    const QJsonObject body = response->data.toObject();
    const ResCode code = resCodeOf(body);
    if (code == ResCode::success) {
        const QJsonObject result = body.value(QStringLiteral("result")).toObject();
        const QJsonObject mypage = result.value(QStringLiteral("mypage")).toObject();
        const QJsonValue uid = mypage.value(QStringLiteral("uid"));
        AuthModule::setUid(uid.isDouble() ? std::optional<qint64>(uid.toInteger()) : std::nullopt);
        const QJsonValue wallet = mypage.value(QStringLiteral("baseWallet"));
        startTask(getBalance(wallet.isString() ? std::optional(wallet.toString()) : std::nullopt),
                  QStringLiteral("fetching the balance"));
        if (isCurrent()) {
            m_userInfo = result;
            redraw();
        }
    } else if (code == ResCode::sessionExpired) {
        co_await AuthModule::loginExpired(this);
    }
}

QCoro::Task<void> LauncherMainPage::getBalance(std::optional<QString> wallet)
{
    QPointer<LauncherMainPage> self(this);
    if (!wallet) {
        co_return;
    }
    const std::optional<QString> balance = co_await BlockchainModule::getBalance(*wallet);
    if (balance && self) {
        m_balance = balance;
        redraw();
    }
}

QCoro::Task<bool> LauncherMainPage::isInspectState(bool silent)
{
    QPointer<LauncherMainPage> self(this);
    const std::optional<QJsonObject> info = co_await CommonMethodModule::isInspect();
    if (!self || !isCurrent()) {
        co_return false;
    }
    m_maintenance = info;
    emit maintenanceInfoChanged();
    redraw();
    const QJsonValue state = info ? info->value(QStringLiteral("state")) : QJsonValue();
    if (!state.isDouble() || state.toDouble() != 1) {
        co_return false;
    }

    const ApiResult ipResult = co_await ApiMethod::get(ApiPath::ipCheckApi());
    ErrorModule::reportFailure(ipResult);
    const auto ipCheck = ipResult.answer();
    const bool allowedByIp = ipCheck && ipCheck->data.isBool() && ipCheck->data.toBool();
    const QStringList allowedUsers = co_await CommonMethodModule::isWhiteUser();
    const std::optional<qint64> uid = AuthModule::uid();
    const bool mayPass =
        allowedByIp || allowedUsers.contains(uid ? QString::number(*uid) : QStringLiteral("null"));
    if (!self) {
        co_return !mayPass;
    }

    const QString notice = info->value(QStringLiteral("notice")).toString();
    bool seeNotice = false;
    if (!silent) {
        // With a notice page the player may open it; the dialog then blocks even a player who may pass.
        const DialogType type = notice.isEmpty() ? DialogType::alert : DialogType::confirm;
        const DialogOptions options =
            notice.isEmpty() ? DialogOptions().labels(Messages::text("confirmButton")).withIcon()
                             : DialogOptions()
                                   .labels(Messages::text("noticeButton"), Messages::text("confirmButton"))
                                   .reversed()
                                   .withIcon();
        seeNotice = co_await CustomDialog::show(this, Messages::text("stateInspect"), type, options);
    }
    if (!notice.isEmpty() && seeNotice) {
        co_await CommonMethodModule::openUrl(notice);
        co_return true;
    }
    co_return !mayPass;
}

QCoro::Task<void> LauncherMainPage::changeLogin(QString link)
{
    QPointer<LauncherMainPage> self(this);
    if (!LoginLink::isLoginLink(link)) {
        co_return;
    }
    const FileCountCallback onFileUpdated = [self](int total, int done) {
        if (self) {
            self->onFileUpdated(total, done);
        }
    };
    const UpdateStartedCallback onUpdateStarted = [self](bool started) {
        if (self) {
            self->m_busyFlag = started;
            self->redraw();
        }
    };
    std::exception_ptr failure;
    QString stack;
    try {
        const LoginLink login = LoginLink::parse(link);
        SelfUpdateDialogs updateDialogs;
        co_await AuthModule::login(login.accessKey, login.environment, updateDialogs, onFileUpdated, {},
                                   onUpdateStarted, login.token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
        stack = errors::stackTrace();
    }
    if (self) {
        m_busyFlag = false;
    }
    startTask(ErrorModule::sentryCapture(errors::describe(failure) + QStringLiteral(" / query : ") +
                                             LoginLink::queryForReport(link),
                                         stack),
              QStringLiteral("reporting a failed login link"));
    if (!self) {
        co_return;
    }
    co_await CustomDialog::show(this, Messages::text("failedChangeLogin"), DialogType::alert,
                                DialogOptions().dismissible(false).withIcon());
}

void LauncherMainPage::onFileUpdated(int total, int done)
{
    m_progressText = updateProgressText(total, done);
    redraw();
}

} // namespace velk
