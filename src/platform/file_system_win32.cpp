#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <QDir>

#include "platform/long_path.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace velk::files {

namespace {
// Every path goes to the system through here: from the old limit on, in the form that has none.
std::wstring wide(const QString& path, PathUse use = PathUse::file)
{
    return longPathForm(path, use).toStdWString();
}

// The errno the C runtime sets for a system error, so that these calls fail as their C runtime
// counterparts did.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EINVAL;
    }
}

// A FILETIME counts 100 ns steps from 1601.
constexpr qint64 kTicksPerSecond = 10'000'000;
constexpr qint64 kEpochTicks = 116'444'736'000'000'000;

qint64 secondsOf(const FILETIME& time)
{
    const qint64 ticks =
        static_cast<qint64>((static_cast<quint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const qint64 since = ticks - kEpochTicks;
    return since / kTicksPerSecond - (since % kTicksPerSecond < 0 ? 1 : 0);
}

std::optional<FILETIME> fileTimeOf(qint64 seconds)
{
    if (seconds < -kEpochTicks / kTicksPerSecond ||
        seconds > (std::numeric_limits<qint64>::max() - kEpochTicks) / kTicksPerSecond) {
        return std::nullopt;
    }
    const auto ticks = static_cast<quint64>(seconds * kTicksPerSecond + kEpochTicks);
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
}

// A folder of its own, not a junction or a symbolic link to one (those are reparse points with the
// folder attribute).
bool isRealFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Removes a file, or a link to a folder itself; gone already counts as done.
int removeOne(const QString& path, DWORD attributes)
{
    const std::wstring name = wide(path);
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(name.c_str())
                                                                      : DeleteFileW(name.c_str());
    if (removed) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errnoOf(error);
}
} // namespace

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(wide(path, PathUse::folder));
}

std::string nativePathText(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

std::optional<std::pair<qint64, qint64>> timeAndSize(const QString& path)
{
    // What the C runtime's stat takes for a regular file: anything that is not a folder.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    const qint64 size =
        static_cast<qint64>((static_cast<quint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return std::pair<qint64, qint64>(secondsOf(data.ftLastWriteTime), size);
}

bool setModificationTime(const QString& path, qint64 seconds)
{
    const std::optional<FILETIME> modified = fileTimeOf(seconds);
    if (!modified) {
        errno = EINVAL;
        return false;
    }
    // Only its attributes are written: a read-only file takes the time as well, while a folder
    // still does not open this way, as with the C runtime's call.
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return false;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const bool set = SetFileTime(file, nullptr, &now, &*modified) != FALSE;
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!set) {
        errno = errnoOf(error);
    }
    return set;
}

int makeFolders(const QString& path)
{
    // Up to the deepest folder that stands, then down again making each.
    QString folder = QDir::cleanPath(QDir::fromNativeSeparators(path));
    std::vector<QString> missing;
    for (;;) {
        const DWORD attributes = GetFileAttributesW(wide(folder, PathUse::folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return ENOTDIR;
            }
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return errnoOf(error);
        }
        missing.push_back(folder);
        const qsizetype cut = folder.lastIndexOf(u'/');
        QString parent = cut > 0 ? folder.left(cut) : QString();
        if (parent.endsWith(u':')) {
            parent += u'/';
        }
        if (parent.isEmpty() || parent == folder) {
            break;
        }
        folder = parent;
    }
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        const std::wstring name = wide(*made, PathUse::folder);
        if (!CreateDirectoryW(name.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(name.c_str());
            // Made by someone else meanwhile: as good.
            if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return error == ERROR_ALREADY_EXISTS ? ENOTDIR : errnoOf(error);
            }
        }
    }
    return 0;
}

int removeTree(const QString& path)
{
    const QString top = QDir::fromNativeSeparators(path);
    const DWORD attributes = GetFileAttributesW(wide(top).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errnoOf(error);
    }
    if (!isRealFolder(attributes)) {
        return removeOne(top, attributes);
    }
    // Depth first without recursion: a folder goes once what it held is gone, and a link in it is
    // removed itself, never followed.
    struct Pending {
        QString folder;
        bool emptied = false;
    };
    std::vector<Pending> pending{{top}};
    while (!pending.empty()) {
        if (pending.back().emptied) {
            if (!RemoveDirectoryW(wide(pending.back().folder).c_str())) {
                return errnoOf(GetLastError());
            }
            pending.pop_back();
            continue;
        }
        pending.back().emptied = true;
        const QString folder = pending.back().folder;
        WIN32_FIND_DATAW found{};
        const HANDLE search =
            FindFirstFileExW(wide(folder + QStringLiteral("/*")).c_str(), FindExInfoBasic, &found,
                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) {
                return errnoOf(error);
            }
            continue;
        }
        int failed = 0;
        do {
            const QString name = QString::fromWCharArray(found.cFileName);
            if (name == QLatin1String(".") || name == QLatin1String("..")) {
                continue;
            }
            const QString entry = folder + QLatin1Char('/') + name;
            if (isRealFolder(found.dwFileAttributes)) {
                pending.push_back({entry});
            } else {
                failed = removeOne(entry, found.dwFileAttributes);
            }
        } while (failed == 0 && FindNextFileW(search, &found));
        FindClose(search);
        if (failed != 0) {
            return failed;
        }
    }
    return 0;
}

int renameEntry(const QString& from, const QString& to)
{
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        return 0;
    }
    return errnoOf(GetLastError());
}

Kind kindOf(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::missing;
    }
    return isRealFolder(attributes) ? Kind::folder : Kind::other;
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
