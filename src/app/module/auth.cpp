#include "app/module/auth.h"

#include <stdexcept>

#include "app/i18n/messages.h"
#include "app/module/error_report.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/error_sink.h"
#include "platform/task.h"

namespace velk {

namespace {
struct Session {
    QString currentEnv = QStringLiteral("live");
    QString accessKey;
    QString token;
    std::optional<qint64> uid;
};

Session& session()
{
    static Session s;
    return s;
}
} // namespace

const QStringList& AuthModule::environments()
{
    static const QStringList names{QStringLiteral("live"), QStringLiteral("liveqa"), QStringLiteral("qa"),
                                   QStringLiteral("dev")};
    return names;
}

bool AuthModule::isEnvironment(const QString& name)
{
    return environments().contains(name);
}

QString AuthModule::currentEnv()
{
    return session().currentEnv;
}

void AuthModule::setCurrentEnv(const QString& environment)
{
    if (!isEnvironment(environment)) {
        throw std::invalid_argument("not an environment: " + printable(environment).toStdString());
    }
    session().currentEnv = environment;
}

QString AuthModule::accessKey()
{
    return session().accessKey;
}

void AuthModule::setAccessKey(const QString& accessKey)
{
    session().accessKey = accessKey;
}

QString AuthModule::token()
{
    return session().token;
}

void AuthModule::setToken(const QString& token)
{
    session().token = token;
}

std::optional<qint64> AuthModule::uid()
{
    return session().uid;
}

void AuthModule::setUid(std::optional<qint64> uid)
{
    session().uid = uid;
}

QCoro::Task<void> AuthModule::login(QString accessKey, QString environment,
                                    SelfUpdateQuestions& updateQuestions, FileCountCallback onFileUpdated,
                                    FileProgressCallback onUpdateProgress,
                                    UpdateStartedCallback onUpdateStarted, QString token)
{
    // The environment names the install folder and the services: only a known name may get there,
    // whoever called.
    if (!isEnvironment(environment)) {
        throw std::runtime_error(Messages::text("errorLoginInfo").toStdString());
    }
    Session& s = session();
    s.token = token;
    s.accessKey = accessKey;
    s.currentEnv = environment;
    s.uid.reset();
    std::exception_ptr failure;
    QString stack;
    try {
        if (!co_await PatchModule::getPatchInfo(environment, updateQuestions, onUpdateStarted,
                                                onUpdateProgress, onFileUpdated)) {
            // The launcher is ending (an update took over, or its check failed): no main screen.
            co_return;
        }
        co_await CustomNavigator::instance().moveTo(QStringLiteral("/app/main"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
        stack = errors::stackTrace();
    }
    startTask(ErrorModule::sentryCapture(errors::describe(failure), stack),
              QStringLiteral("reporting a failed login"));
    if (onUpdateStarted) {
        onUpdateStarted(false);
    }
    co_await CustomDialog::show(CustomNavigator::instance().getContext(), Messages::text("errorLogin"),
                                DialogType::alert, DialogOptions().dismissible(false).withIcon());
}

QCoro::Task<void> AuthModule::loginOut()
{
    const QString accessKey = session().accessKey;
    if (!accessKey.isEmpty()) {
        // Built before the await: g++ 12 cannot keep a character array alive across one.
        const QString header = QString::fromLatin1(ApiMethod::kAccessKeyHeader);
        RequestHeaders headers{{header, accessKey}};
        const ApiResult result =
            co_await ApiMethod::post(ApiPath::logoutApi(currentEnv()), std::nullopt, std::move(headers));
        ErrorModule::reportFailure(result);
    }
    session() = Session{};
    co_await CustomNavigator::instance().moveTo(QStringLiteral("/app/login"));
}

QCoro::Task<void> AuthModule::loginExpired(QWidget* context)
{
    co_await CustomDialog::show(context, Messages::text("expiredLogin"), DialogType::alert,
                                DialogOptions().dismissible(false).withIcon());
    startTask(loginOut(), QStringLiteral("logging out"));
}

void AuthModule::reset()
{
    session() = Session{};
}

} // namespace velk
