#include "app/module/patch_files.h"

#include <stdexcept>

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

namespace velk {

qint64 modificationSeconds(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<qint64>(info.st_mtime);
}

bool setModificationSeconds(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

void checkStaysInside(const QString& folder, const QString& name)
{
    const bool badFolder = !folder.startsWith(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')) ||
                           folder.contains(QLatin1Char(':')) ||
                           folder.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    const bool badName = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                         name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
                         name.contains(QLatin1Char(':')) || name.contains(QChar(0));
    if (badFolder || badName) {
        throw std::invalid_argument(
            ("the patch list names a path outside its folder: " + folder + "/" + name).toStdString());
    }
}

void requireTrustedSource(const QString& address)
{
    const QUrl url(address);
    const QString host = url.host();
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("::1") ||
                          host.startsWith(QLatin1String("127."));
    if (url.scheme() != QLatin1String("https") && !(url.scheme() == QLatin1String("http") && loopback)) {
        throw std::runtime_error(("program files must come over https: " + address).toStdString());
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
