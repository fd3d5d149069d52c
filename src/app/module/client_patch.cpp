#include "app/module/client_patch.h"

#include <QDir>
#include <QFileInfo>

#include "app/app_preference/app_instance.h"
#include "app/module/auth.h"
#include "platform/native/platform_constants.h"
#include "platform/task.h"

namespace velk {

namespace {
struct Location {
    std::optional<QString> baseRoot;
};

Location& location()
{
    static Location l;
    return l;
}

// What the folder listing joins a folder and a name with on this platform.
const QString kSeparator = QDir::separator();
} // namespace

QString ClientPatchModule::getBaseRoot()
{
    Location& l = location();
    if (!l.baseRoot) {
        l.baseRoot =
            AppInstance::downloadPath().value_or(QString::fromStdString(platform::defaultInstallBaseRoot()));
    }
    // A bare root (a drive root on Windows, "/" here) never takes the client's files directly.
    const QString bare = QString::fromLatin1(platform::kBareDriveRoot);
    if (*l.baseRoot == bare || l.baseRoot->endsWith(QStringLiteral(":/"))) {
        l.baseRoot = *l.baseRoot + QStringLiteral("velk_world");
        startTask(AppInstance::setDownloadPath(*l.baseRoot), QStringLiteral("storing the install folder"));
    }
    return *l.baseRoot;
}

QCoro::Task<void> ClientPatchModule::setBaseRoot(QString baseRoot)
{
    location().baseRoot = baseRoot;
    co_await AppInstance::setDownloadPath(baseRoot);
}

QString ClientPatchModule::mainSaveDirectoryEnv(const std::optional<QString>& path)
{
    const QString base = path.value_or(getBaseRoot());
    const QString environment = AuthModule::currentEnv();
    return environment == QLatin1String("live") ? base : base + QLatin1Char('_') + environment;
}

QCoro::Task<std::optional<QStringList>> ClientPatchModule::getVersionFiles()
{
    const QString root = mainSaveDirectoryEnv();
    const QDir folder(root);
    if (!folder.exists()) {
        co_return std::nullopt;
    }
    QStringList files;
    for (const QString& name : folder.entryList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (name.contains(QLatin1String("client_"))) {
            files.append(root + kSeparator + name);
        }
    }
    co_return files;
}

QString ClientPatchModule::getVersionNameFormFile(const QString& entry)
{
    QString name = entry;
    name.remove(mainSaveDirectoryEnv());
    name.remove(kSeparator + QStringLiteral("client_"));
    name.remove(QStringLiteral(".txt"));
    return name;
}

QCoro::Task<void> ClientPatchModule::deleteTempFolder()
{
    QDir temp(tempFolder());
    if (temp.exists()) {
        temp.removeRecursively();
    }
    co_return;
}

void ClientPatchModule::reset()
{
    location() = Location{};
}

} // namespace velk
