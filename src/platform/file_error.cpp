#include "platform/file_error.h"

#include <cerrno>
#include <cstring>

namespace velk {

namespace {
QString adviceFor(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("the disk is full: free some space and try again");
    case EROFS:
        return QStringLiteral("the folder is on a read-only file system: choose another folder");
    case EACCES:
    case EPERM:
        return QStringLiteral("no permission to write here: choose a folder of your own");
    default:
        return QString();
    }
}
} // namespace

QString fileErrorText(const QString& what, const QString& path, int error)
{
    QString text = QStringLiteral("FileSystemException: %1, path = '%2' (OS Error: %3, errno = %4)")
                       .arg(what, path, QString::fromLocal8Bit(std::strerror(error)))
                       .arg(error);
    if (const QString advice = adviceFor(error); !advice.isEmpty()) {
        text += QStringLiteral(" - ") + advice;
    }
    return text;
}

} // namespace velk
