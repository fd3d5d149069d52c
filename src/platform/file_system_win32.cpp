#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>

namespace velk::files {

namespace {
std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(wide(path));
}

std::string nativePathText(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

std::optional<std::pair<qint64, qint64>> timeAndSize(const QString& path)
{
    struct _stat64 info {};
    if (::_wstat64(wide(path).c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        return std::nullopt;
    }
    return std::pair<qint64, qint64>(static_cast<qint64>(info.st_mtime), static_cast<qint64>(info.st_size));
}

bool setModificationTime(const QString& path, qint64 seconds)
{
    __utimbuf64 times{};
    times.actime = ::_time64(nullptr);
    times.modtime = seconds;
    return ::_wutime64(wide(path).c_str(), &times) == 0;
}

Kind kindOf(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::missing;
    }
    // A junction or a symbolic link to a folder is a reparse point with the folder attribute.
    const bool realFolder =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return realFolder ? Kind::folder : Kind::other;
}

int replaceFile(const QString& from, const QString& to)
{
    if (const int failed = heldFaultFor(to)) {
        return failed;
    }
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    return static_cast<int>(GetLastError());
}

int removeEntry(const QString& path)
{
    if (const int failed = heldFaultFor(path)) {
        return failed;
    }
    // The system's own error, as replaceFile gives it: 32 for a file another program holds.
    if (!DeleteFileW(wide(path).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return static_cast<int>(error);
        }
    }
    return 0;
}

bool isHeldByAnother(int error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

int createExclusive(const QString& path)
{
    // _O_EXCL is CreateFile's CREATE_NEW: it fails on any name that exists, a link included.
    return ::_wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

int openToAppend(const QString& path, qint64& size)
{
    const std::wstring name = wide(path);
    // A link (a reparse point) is never written through.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        errno = EINVAL;
        return -1;
    }
    const int file = ::_wopen(name.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
    if (file < 0) {
        return -1;
    }
    const __int64 length = ::_lseeki64(file, 0, SEEK_END);
    if (length < 0) {
        ::_close(file);
        return -1;
    }
    size = static_cast<qint64>(length);
    return file;
}

std::optional<QByteArray> readStart(const QString& path, qsizetype most)
{
    // The link itself is what opens, if one stands there: its attributes then say so.
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        QByteArray read(most, Qt::Uninitialized);
        qsizetype got = 0;
        DWORD count = 0;
        bool failed = false;
        while (got < most) {
            const auto ask = static_cast<DWORD>(std::min<qsizetype>(most - got, 1 << 20));
            if (!ReadFile(file, read.data() + got, ask, &count, nullptr)) {
                failed = true;
                break;
            }
            if (count == 0) {
                break;
            }
            got += count;
        }
        if (!failed) {
            read.resize(got);
            bytes = std::move(read);
        }
    }
    CloseHandle(file);
    return bytes;
}

int writeAll(int file, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto chunk = static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30));
        const int written = ::_write(file, data, chunk);
        if (written < 0) {
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int closeFile(int file)
{
    return ::_close(file) == 0 ? 0 : errno;
}

std::intptr_t lockFolder(const QString& folder)
{
    // Shared with no one, so a second update's open fails while this handle lives, and deleted when
    // it closes, so no lock file stays behind, a killed launcher's included. The handle is not
    // inherited by started programs.
    const HANDLE file = CreateFileW(wide(folder + QStringLiteral("/.velk-update.lock")).c_str(),
                                    GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_SHARING_VIOLATION:
            errno = EWOULDBLOCK;
            break;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
            errno = EACCES;
            break;
        default:
            errno = EIO;
        }
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

void unlockFolder(std::intptr_t lock, const QString& folder, bool removeWhenEmpty)
{
    if (lock < 0) {
        return;
    }
    // The lock file goes with its handle; a folder that holds another update's by then stays.
    CloseHandle(reinterpret_cast<HANDLE>(lock));
    if (removeWhenEmpty) {
        RemoveDirectoryW(wide(folder).c_str());
    }
}

// The system's calls take whole paths here; the handle only saves rebuilding the folder's part.
FolderHandle::FolderHandle(const QString& root, QByteArrayView subfolder)
    : m_path(root + QString::fromUtf8(subfolder) + QLatin1Char('/'))
{
}

FolderHandle::~FolderHandle() = default;

std::optional<std::pair<qint64, qint64>> FolderHandle::timeAndSize(QByteArrayView name) const
{
    return files::timeAndSize(m_path + QString::fromUtf8(name));
}

void FolderHandle::forEachName(const std::function<bool(QByteArrayView name)>& visit) const
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(wide(m_path + QLatin1Char('*')).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const QByteArray name = QString::fromWCharArray(found.cFileName).toUtf8();
        if (name != "." && name != ".." && !visit(name)) {
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int FolderHandle::removeName(QByteArrayView name) const
{
    if (name.isEmpty()) {
        return 0;
    }
    return removeEntry(m_path + QString::fromUtf8(name));
}

} // namespace velk::files
