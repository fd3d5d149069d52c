#include "platform/file_system.h"

#include <array>
#include <cerrno>
#include <utility>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::files {

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

std::string nativePathText(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

std::optional<std::pair<qint64, qint64>> timeAndSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return std::pair<qint64, qint64>(static_cast<qint64>(info.st_mtime), static_cast<qint64>(info.st_size));
}

bool setModificationTime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

Kind kindOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return Kind::missing;
    }
    return S_ISDIR(info.st_mode) ? Kind::folder : Kind::other;
}

namespace {
HeldFault& heldFault()
{
    static HeldFault fault;
    return fault;
}

int faultFor(const QString& path)
{
    return heldFault() ? heldFault()(path) : 0;
}
} // namespace

void setHeldFault(HeldFault fault)
{
    heldFault() = std::move(fault);
}

int replaceFile(const QString& from, const QString& to)
{
    if (const int failed = faultFor(to)) {
        return failed;
    }
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int removeEntry(const QString& path)
{
    if (const int failed = faultFor(path)) {
        return failed;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return errno;
    }
    return 0;
}

bool isHeldByAnother(int error)
{
    return error == EBUSY || error == ETXTBSY;
}

int createExclusive(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
}

int openToAppend(const QString& path, qint64& size)
{
    const int file =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno ? errno : EINVAL;
        ::close(file);
        errno = S_ISREG(info.st_mode) ? error : EINVAL;
        return -1;
    }
    size = static_cast<qint64>(info.st_size);
    return file;
}

int writeAll(int file, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(file, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int closeFile(int file)
{
    return ::close(file) == 0 ? 0 : errno;
}

FolderHandle::FolderHandle(const QString& root, QByteArrayView subfolder)
    : m_handle(::open((QFile::encodeName(root) + subfolder.toByteArray()).constData(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH))
{
}

FolderHandle::~FolderHandle()
{
    if (m_handle >= 0) {
        ::close(m_handle);
    }
}

std::optional<std::pair<qint64, qint64>> FolderHandle::timeAndSize(QByteArrayView name) const
{
    // A name longer than any file system allows names no file.
    std::array<char, 1024> terminated;
    if (m_handle < 0 || name.isEmpty() || name.size() >= static_cast<qsizetype>(terminated.size())) {
        return std::nullopt;
    }
    std::memcpy(terminated.data(), name.data(), static_cast<std::size_t>(name.size()));
    terminated[static_cast<std::size_t>(name.size())] = '\0';
    struct stat info {};
    if (::fstatat(m_handle, terminated.data(), &info, 0) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return std::pair<qint64, qint64>(static_cast<qint64>(info.st_mtime), static_cast<qint64>(info.st_size));
}

} // namespace velk::files
