#include "app/i18n/messages.h"

#include "app/app_log_categories.h"
#include "app/i18n/messages_all_locales.h"

namespace velk {

namespace {
// The Korean catalog doubles as the default text of every lookup.
QString koreanDefault(const QString& key, const QStringList& args)
{
    const auto entry = i18n::koreanMessages().constFind(key);
    if (entry == i18n::koreanMessages().constEnd()) {
        qCWarning(lcI18n) << "no message" << key;
        return QString();
    }
    return i18n::render(*entry, args);
}
} // namespace

QString Messages::text(const char* key)
{
    return build(key, {});
}

QString Messages::build(const char* key, const QStringList& args)
{
    const QString name = QString::fromLatin1(key);
    return i18n::lookup(name, koreanDefault(name, args), args);
}

QString Messages::appVersion(const QString& version)
{
    return build("appVersion", {version});
}

QString Messages::envAppName(const QString& suffix)
{
    return build("envAppName", {suffix});
}

QString Messages::completeMsg(const QString& operation)
{
    return build("completeMsg", {operation});
}

QString Messages::pauseMsg(const QString& operation)
{
    return build("pauseMsg", {operation});
}

QString Messages::errorMsg(const QString& operation)
{
    return build("errorMsg", {operation});
}

QString Messages::initDownload(const QString& size)
{
    return build("initDownload", {size});
}

QString Messages::updateDownload(const QString& size)
{
    return build("updateDownload", {size});
}

QString Messages::fileInUseBy(const QString& program, const QString& processId, const QString& file)
{
    return build("fileInUseBy", {program, processId, file});
}

QString Messages::requestChangePath(const QString& current, const QString& example)
{
    return build("requestChangePath", {current, example});
}

QString Messages::secondsLeft(qint64 seconds)
{
    return build("secondsLeft", {QString::number(seconds)});
}

QString Messages::minutesLeft(qint64 minutes)
{
    return build("minutesLeft", {QString::number(minutes)});
}

QString Messages::hoursLeft(qint64 hours, qint64 minutes)
{
    return build("hoursLeft", {QString::number(hours), QString::number(minutes)});
}

QString Messages::bannerPage(int number, int count)
{
    return build("a11yBannerPage", {QString::number(number), QString::number(count)});
}

QString Messages::profileText(const QString& nickname, const QString& balance)
{
    return build("a11yProfileText", {nickname, balance});
}

} // namespace velk
