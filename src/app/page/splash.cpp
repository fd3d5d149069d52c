#include "app/page/splash.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/module/auth.h"
#include "app/page/self_update_dialogs.h"
#include "app/module/error_report.h"
#include "app/module/login_link.h"
#include "app/module/patch.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/gradient_background.h"
#include "platform/error_sink.h"
#include "platform/link_source.h"
#include "platform/task.h"

namespace velk {

SplashPage::SplashPage(QWidget* parent)
    : QWidget(parent)
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("SplashPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new GradientBackground(m_busy));
}

void SplashPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started) {
        return;
    }
    m_started = true;
    // Once the window stands on the screen: building the next screen (the login's, or the main
    // one with its pictures) takes longer than everything before, and the player should see the
    // launcher coming meanwhile. A screen taken away before then starts nothing.
    QTimer::singleShot(0, this, [this] {
        if (!isHidden()) {
            startTask(initApp(), QStringLiteral("starting the splash screen"));
        }
    });
}

QCoro::Task<void> SplashPage::initApp()
{
    QPointer<SplashPage> self(this);
    co_await PatchModule::setCurrentDirectory();
    co_await PatchModule::deletePastLauncherVersion();
    if (!self) {
        co_return;
    }
    LinkSource* links = LinkSource::current();
    startTask(getUrlAndLogin(links ? links->startLink() : std::nullopt),
              QStringLiteral("logging in with the start link"));
    if (links) {
        connect(links, &LinkSource::linkReceived, this, [this](const QString& link) {
            startTask(getUrlAndLogin(link), QStringLiteral("logging in with a link"));
        });
    }
}

QCoro::Task<void> SplashPage::getUrlAndLogin(std::optional<QString> link)
{
    QPointer<SplashPage> self(this);
    if (!link || !LoginLink::isLoginLink(*link)) {
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")),
                  QStringLiteral("showing the login"));
        co_return;
    }
    std::exception_ptr failure;
    QString stack;
    try {
        const LoginLink login = LoginLink::parse(*link);
        // Callbacks are named before the await: g++ 12 destroys lambda temporaries of an await twice.
        FileCountCallback onFileUpdated = [self](int total, int done) {
            if (self) {
                self->onFileUpdated(total, done);
            }
        };
        SelfUpdateDialogs updateDialogs;
        co_await AuthModule::login(login.accessKey, login.environment, updateDialogs,
                                   std::move(onFileUpdated), {}, {}, login.token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
        stack = errors::stackTrace();
    }
    const QString text = errors::describe(failure);
    startTask(ErrorModule::sentryCapture(
                  text + QStringLiteral(" / query : ") + LoginLink::queryForReport(*link), stack),
              QStringLiteral("reporting a failed login link"));
    if (!self) {
        co_return;
    }
    co_await CustomDialog::show(this, QString(text).remove(QStringLiteral("Exception: ")), DialogType::alert,
                                DialogOptions().dismissible(false).withIcon());
    if (self) {
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")),
                  QStringLiteral("showing the login"));
    }
}

void SplashPage::onFileUpdated(int total, int done)
{
    m_busy->setProgress(updateProgressText(total, done));
}

} // namespace velk
