#include "app/patch/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <QFile>

#include "app/app_log_categories.h"
#include "platform/file_error.h"
#include "platform/file_system.h"
#include "platform/task.h"

namespace velk {

FileError::FileError(QString action, QString path, int errorNumber)
    : std::runtime_error(fileErrorText(action, path, errorNumber).toStdString())
    , m_action(std::move(action))
    , m_path(std::move(path))
    , m_errorNumber(errorNumber)
{
}

namespace file_ops {

void makeFolders(const QString& path)
{
    if (const int failed = files::makeFolders(path)) {
        throw FileError(QStringLiteral("Creation failed"), path, failed);
    }
}

void removeFile(const QString& path)
{
    if (const int failed = files::removeEntry(path)) {
        throw FileError(QStringLiteral("Deletion failed"), path, failed);
    }
}

void removeTree(const QString& path)
{
    if (const int failed = files::removeTree(path)) {
        throw FileError(QStringLiteral("Deletion failed"), path, failed);
    }
}

void renameFile(const QString& from, const QString& to)
{
    if (const int failed = files::renameEntry(from, to)) {
        throw FileError(QStringLiteral("Cannot rename file to '%1'").arg(to), from, failed);
    }
}

namespace {
std::chrono::milliseconds& heldPatience()
{
    static std::chrono::milliseconds patience = std::chrono::seconds(10);
    return patience;
}
} // namespace

void setHeldPatience(std::chrono::milliseconds patience)
{
    heldPatience() = patience;
}

QCoro::Task<void> whileHeld(std::function<void()> operation)
{
    const std::chrono::milliseconds patience = heldPatience();
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds wait{100};
    for (;;) {
        std::optional<FileError> held;
        try {
            operation();
            co_return;
        } catch (const FileError& e) {
            if (!files::isHeldByAnother(e.errorNumber()) || waited >= patience) {
                throw;
            }
            held = e;
        }
        // A virus scanner lets go of a fresh file within a second or two; a program the player
        // runs does not, and the caller asks the player once the patience is spent.
        const std::chrono::milliseconds next = std::min(wait, patience - waited);
        qCInfo(lcPatch).noquote() << "held by another program, trying again in" << next.count()
                                  << "ms:" << held->text();
        co_await sleepFor(next);
        waited += next;
        wait = std::min(wait * 2, std::chrono::milliseconds(2000));
    }
}

QCoro::Task<void> replaceFile(QString from, QString to)
{
    co_await whileHeld([&] {
        if (const int failed = files::replaceFile(from, to)) {
            throw FileError(QStringLiteral("Cannot replace file '%1'").arg(to), from, failed);
        }
    });
}

void setModificationSeconds(const QString& path, qint64 seconds)
{
    if (!files::setModificationTime(path, seconds)) {
        throw FileError(QStringLiteral("Cannot set the modification time"), path, errno);
    }
}

bool isFile(const QString& path)
{
    return files::timeAndSize(path).has_value();
}

std::optional<std::pair<qint64, qint64>> timeAndSize(const QString& path)
{
    return files::timeAndSize(path);
}

qint64 modificationSeconds(const QString& path)
{
    const auto info = files::timeAndSize(path);
    return info ? info->first : -1;
}

void checkNoLinkBelow(const QString& root, const QString& relativeFolder)
{
    QString path = root;
    for (const QString& segment : relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + segment;
        const files::Kind kind = files::kindOf(path);
        if (kind == files::Kind::missing) {
            // Missing from here on: whatever gets created below is created by us, as folders.
            return;
        }
        if (kind != files::Kind::folder) {
            throw std::runtime_error(
                ("a link or file stands where the patch list needs a folder: " + path).toStdString());
        }
    }
}

bool makeRunnable(const QString& path)
{
    QFileDevice::Permissions permissions = QFile::permissions(path);
    if (permissions == QFileDevice::Permissions()) {
        return false;
    }
    permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (permissions & QFileDevice::ReadGroup) {
        permissions |= QFileDevice::ExeGroup;
    }
    if (permissions & QFileDevice::ReadOther) {
        permissions |= QFileDevice::ExeOther;
    }
    return QFile::setPermissions(path, permissions);
}

} // namespace file_ops

} // namespace velk
