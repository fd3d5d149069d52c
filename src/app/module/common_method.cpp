#include "app/module/common_method.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QUrl>

#include "app/app_log_categories.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/error_report.h"
#include "app/module/native_channel.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "platform/error_sink.h"
#include "platform/file_system.h"
#include "platform/native/platform_constants.h"
#include "platform/native/shortcut.h"
#include "platform/package_info.h"
#include "platform/shell.h"
#include "platform/task.h"

namespace velk {

namespace {
void report(const QString& text)
{
    startTask(ErrorModule::sentryCapture(text, errors::stackTrace()),
              QStringLiteral("reporting a service status failure"));
}
} // namespace

QCoro::Task<std::optional<QJsonObject>> CommonMethodModule::isInspect()
{
    try {
        const ApiResult result = co_await ApiMethod::get(ApiPath::clientStateFile());
        if (!result.ok()) {
            // One failure, one report: the request's own.
            ErrorModule::reportFailure(result);
            co_return std::nullopt;
        }
        const HttpResponse& response = result.response();
        if (!response.data.isObject()) {
            throw std::runtime_error("the maintenance file is not a JSON object");
        }
        const QJsonValue entry = response.data.toObject().value(AuthModule::currentEnv());
        if (entry.isUndefined() || entry.isNull()) {
            co_return std::nullopt;
        }
        if (!entry.isObject()) {
            throw std::runtime_error("the maintenance entry is not an object");
        }
        co_return entry.toObject();
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> CommonMethodModule::isWhiteUser()
{
    try {
        const ApiResult result = co_await ApiMethod::get(ApiPath::whiteUserFile());
        if (!result.ok()) {
            ErrorModule::reportFailure(result);
            co_return QStringList();
        }
        const QJsonValue list = result.response().data.toObject().value(QStringLiteral("white-uid"));
        if (!list.isArray()) {
            throw std::runtime_error("the allow-list has no list \"white-uid\"");
        }
        QStringList ids;
        for (const QJsonValue& id : list.toArray()) {
            ids.append(id.isString() ? id.toString() : QString::number(id.toInteger()));
        }
        co_return ids;
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    }
    co_return QStringList();
}

QCoro::Task<void> CommonMethodModule::openUrl(std::optional<QString> address)
{
    if (!address || address->isEmpty()) {
        co_return;
    }
    const QUrl url(address->trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        report(QStringLiteral("refused to open a web address that is not http or https: ") +
               address->trimmed());
        co_return;
    }
    if (!shell::openUrl(url)) {
        throw std::runtime_error("the browser could not be opened for " + url.toString().toStdString());
    }
}

QCoro::Task<void> CommonMethodModule::createShortcut(QString launcherRoot, bool onlyIfExists)
{
    const QString linkName = QString::fromLatin1(platform::kShortcutFileName);
    const QString link = QString::fromStdString(native::desktopFolder()) + QLatin1Char('/') + linkName;
    // The link file itself, asked of the file system: Qt takes a Windows shortcut for a link and
    // answers for its target, which is gone once an older version was removed (or was never a
    // program), so such a shortcut would never be made again.
    if (files::kindOf(link) != files::Kind::missing) {
        if (const int failed = files::removeEntry(link)) {
            qCWarning(lcPatch).noquote() << "cannot replace the desktop shortcut" << link << "error" << failed;
        }
    } else if (onlyIfExists) {
        co_return;
    }
    // As the system writes paths (backslashes on Windows): the shortcut's target is shown to the player.
    const QString target =
        QDir::toNativeSeparators(launcherRoot + QLatin1Char('/') + PackageInfo::current().version +
                                 QLatin1Char('/') + QString::fromLatin1(platform::kLauncherExecutable) +
                                 QString::fromLatin1(platform::kExecutableSuffix));
    channel::Value::Map argument{
        {channel::Value(std::string("filePath")), channel::Value(target.toStdString())},
        {channel::Value(std::string("linkName")), channel::Value(linkName.toStdString())}};
    const channel::MethodResult result =
        co_await NativeChannel::invoke(std::string("createShortcut"), channel::Value(std::move(argument)));
    if (result.isError()) {
        report(QString::fromStdString(result.errorMessage().value_or(describeResult(result))));
    } else if (result.isNotImplemented()) {
        throw std::runtime_error("the host cannot create shortcuts");
    }
}

QCoro::Task<QString> CommonMethodModule::getCurrentVersion(bool withLauncher)
{
    const std::optional<QStringList> files = co_await ClientPatchModule::getVersionFiles();
    const QString client =
        files && !files->isEmpty() ? ClientPatchModule::getVersionNameFormFile(files->first()) : QString();
    const QString environment = AuthModule::currentEnv();
    const QString suffix =
        environment == QLatin1String("live") ? QString() : QLatin1Char('(') + environment + QLatin1Char(')');
    const QString text = Messages::envAppName(suffix) + Messages::appVersion(client);
    if (!withLauncher) {
        co_return text;
    }
    co_return text + QLatin1Char('\n') + Messages::text("launcher") +
        Messages::appVersion(PackageInfo::current().version);
}

} // namespace velk
