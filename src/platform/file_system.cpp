#include "platform/file_system.h"

#include <array>
#include <cerrno>
#include <utility>
#include <cstring>
#include <system_error>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

int makeFolders(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(nativePath(path), error);
    return error.value();
}

int removeTree(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(nativePath(path), error);
    return error.value();
}

int renameEntry(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    return error.value();
}

Kind kindOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return Kind::missing;
    }
    return S_ISDIR(info.st_mode) ? Kind::folder : Kind::other;
}

int replaceFile(const QString& from, const QString& to)
{
    if (const int failed = heldFaultFor(to)) {
        return failed;
    }
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int removeEntry(const QString& path)
{
    if (const int failed = heldFaultFor(path)) {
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

std::optional<QByteArray> readStart(const QString& path, qsizetype most)
{
    // Not blocking: a pipe planted there would otherwise hold the open until someone writes to it.
    const int file =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    struct stat info {};
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        QByteArray read(most, Qt::Uninitialized);
        qsizetype got = 0;
        while (got >= 0 && got < most) {
            const ssize_t count = ::read(file, read.data() + got, static_cast<std::size_t>(most - got));
            if (count == 0) {
                break;
            }
            if (count < 0 && errno != EINTR) {
                got = -1;
            } else if (count > 0) {
                got += count;
            }
        }
        if (got >= 0) {
            read.resize(got);
            bytes = std::move(read);
        }
    }
    ::close(file);
    return bytes;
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
{
    // Opened for reading, so that its listing takes no other descriptor; a folder that may only be
    // passed through is still good for looking files up in.
    const QByteArray path = QFile::encodeName(root) + subfolder.toByteArray();
    m_handle = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_handle < 0 && errno == EACCES) {
        m_handle = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    }
}

FolderHandle::~FolderHandle()
{
    if (m_handle >= 0) {
        ::close(m_handle);
    }
}

std::intptr_t lockFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const int handle = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return -1;
    }
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(handle);
        errno = error;
        return -1;
    }
    // The holder before may have removed the folder after this opened it: a lock on a folder that
    // no longer stands at the path guards nothing.
    struct stat held {};
    struct stat named {};
    if (::fstat(handle, &held) != 0 || ::stat(path.constData(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(handle);
        errno = ENOENT;
        return -1;
    }
    return handle;
}

void unlockFolder(std::intptr_t lock, const QString& folder, bool removeWhenEmpty)
{
    if (lock < 0) {
        return;
    }
    if (removeWhenEmpty) {
        ::rmdir(QFile::encodeName(folder).constData());
    }
    ::close(static_cast<int>(lock));
}

namespace {
// A name as the system's calls take it; false for one longer than any file system allows, which
// names no file.
bool terminate(QByteArrayView name, std::array<char, 1024>& terminated)
{
    if (name.isEmpty() || name.size() >= static_cast<qsizetype>(terminated.size())) {
        return false;
    }
    std::memcpy(terminated.data(), name.data(), static_cast<std::size_t>(name.size()));
    terminated[static_cast<std::size_t>(name.size())] = '\0';
    return true;
}
} // namespace

std::optional<std::pair<qint64, qint64>> FolderHandle::timeAndSize(QByteArrayView name) const
{
    std::array<char, 1024> terminated;
    if (m_handle < 0 || !terminate(name, terminated)) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstatat(m_handle, terminated.data(), &info, 0) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return std::pair<qint64, qint64>(static_cast<qint64>(info.st_mtime), static_cast<qint64>(info.st_size));
}

void FolderHandle::forEachName(const std::function<bool(QByteArrayView name)>& visit) const
{
    // Straight from the handle, a buffer at a time: a long list's folders are each read once.
    if (m_handle < 0 || ::lseek(m_handle, 0, SEEK_SET) != 0) {
        return;
    }
    alignas(dirent64) std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t filled = ::getdents64(m_handle, buffer.data(), buffer.size());
        if (filled <= 0) {
            return;
        }
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            const QByteArrayView name(entry->d_name);
            if (name != "." && name != ".." && !visit(name)) {
                return;
            }
        }
    }
}

int FolderHandle::removeName(QByteArrayView name) const
{
    std::array<char, 1024> terminated;
    if (m_handle < 0 || !terminate(name, terminated)) {
        return 0;
    }
    if (::unlinkat(m_handle, terminated.data(), 0) != 0 && errno != ENOENT) {
        return errno;
    }
    return 0;
}

} // namespace velk::files
