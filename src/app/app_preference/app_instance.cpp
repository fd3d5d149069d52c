#include "app/app_preference/app_instance.h"

#include <QJsonValue>

#include "app/app_preference/app_preference.h"
#include "platform/platform_log_categories.h"
#include "platform/task.h"

namespace velk {

namespace {
struct AppState {
    std::optional<QString> downloadPath;
};

AppState& state()
{
    static AppState s;
    return s;
}

// A stored value of another type than ours is ignored rather than trusted: someone edited the
// file, or an older launcher wrote it.
bool hasType(const std::optional<QJsonValue>& value, QJsonValue::Type type, const char* key)
{
    if (!value || value->type() == type) {
        return true;
    }
    qCWarning(lcSettings) << "ignoring" << key << "stored with an unexpected type" << value->type();
    return false;
}
} // namespace

QCoro::Task<void> AppInstance::start()
{
    co_await _initValues();
}

QCoro::Task<void> AppInstance::_initValues()
{
    AppPreference& preference = AppPreference::instance();

    const auto init = co_await preference.handleGetValue(QStringLiteral("init"), QJsonValue(false));
    hasType(init, QJsonValue::Bool, "init");

    const auto clientVersion = co_await preference.handleGetValue(QStringLiteral("string_client_version"));
    hasType(clientVersion, QJsonValue::String, "string_client_version");

    const auto downloadPath = co_await preference.handleGetValue(QStringLiteral("string_download_path"));
    if (downloadPath && hasType(downloadPath, QJsonValue::String, "string_download_path")) {
        state().downloadPath = downloadPath->toString();
    } else {
        state().downloadPath.reset();
    }
}

std::optional<QString> AppInstance::downloadPath()
{
    return state().downloadPath;
}

QCoro::Task<void> AppInstance::setDownloadPath(QString path)
{
    state().downloadPath = path;
    co_await AppPreference::instance().setValue(QStringLiteral("string_download_path"), QJsonValue(path));
}

void AppInstance::setClientVersion(const QString& version)
{
    startTask(
        AppPreference::instance().setValue(QStringLiteral("string_client_version"), QJsonValue(version)),
        QStringLiteral("storing the client version"));
}

void AppInstance::reset()
{
    state() = AppState{};
}

} // namespace velk
