#include "app/module/patch_files.h"

#include <stdexcept>

#include <QFile>
#include <QUrl>

#include "app/rest_api/address_rules.h"
#include "platform/file_system.h"

namespace velk {

qint64 modificationSeconds(const QString& path)
{
    const auto info = fileTimeAndSize(path);
    return info ? info->first : -1;
}

std::optional<std::pair<qint64, qint64>> fileTimeAndSize(const QString& path)
{
    return files::timeAndSize(path);
}

bool setModificationSeconds(const QString& path, qint64 seconds)
{
    return files::setModificationTime(path, seconds);
}

void checkStaysInside(const QString& folder, const QString& name)
{
    if (hasControlCharacter(folder) || hasControlCharacter(name)) {
        // Shown in reports and terminals: the escaped form, never the raw characters.
        throw std::invalid_argument(("the patch list names a path with control characters: " +
                                     printable(folder + QLatin1Char('/') + name))
                                        .toStdString());
    }
    const bool badFolder = !folder.startsWith(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')) ||
                           folder.contains(QLatin1Char(':')) ||
                           folder.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    const bool badName = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                         name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
                         name.contains(QLatin1Char(':'));
    if (badFolder || badName) {
        throw std::invalid_argument(
            ("the patch list names a path outside its folder: " + folder + "/" + name).toStdString());
    }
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

void requireTrustedSource(const QString& address)
{
    if (!isTrustedSource(QUrl(address))) {
        throw std::runtime_error(("program files must come over https: " + printable(address)).toStdString());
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

QStringList splitLines(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n')) {
                ++i;
            }
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    return splitLines(file.readAll());
}

} // namespace velk
