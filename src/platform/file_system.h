#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The few file operations whose system calls differ between the platforms. Failures come back as
// errno values, which the player's messages and the reports are chosen by (fileErrorText).
namespace velk::files {

// The path as the system's calls take it (UTF-16 on Windows, the locale's bytes here). On Windows a
// path from the old length limit on comes in the form without one (longPathForm, as for a folder),
// which the C runtime's stat family does not take: std::filesystem's checks go wrong with it, so
// the operations below do their work through the system's own calls instead.
std::filesystem::path nativePath(const QString& path);

// The path as the native layer's functions take it: the file name's bytes here, UTF-8 with the
// system's separators on Windows.
std::string nativePathText(const QString& path);

// Modification time (seconds since the epoch) and size of a regular file; nullopt for anything
// else, a missing file included.
std::optional<std::pair<qint64, qint64>> timeAndSize(const QString& path);

// Sets the file's modification time; its access time becomes now. False when that fails.
bool setModificationTime(const QString& path, qint64 seconds);

// Creates a folder and the folders above it that are missing. 0 when it stands there then, or
// errno (ENOTDIR when a file stands on the way).
int makeFolders(const QString& path);

// Removes a folder with everything in it, or the file or link that stands at path; a link inside
// goes itself, never what it points to. 0 when nothing stands there any more, or errno.
int removeTree(const QString& path);

// Renames a file, replacing one that stands at `to`. 0, or errno.
int renameEntry(const QString& from, const QString& to);

// What stands at a path, without following a link that stands there.
enum class Kind { missing, folder, other };
Kind kindOf(const QString& path);

// Removes a file or a link itself (never what it points to). 0, or the system's error (as for
// replaceFile) when something stands there and could not be removed.
int removeEntry(const QString& path);

// Puts the file at `from` in the place of `to` in one step: whatever stood at `to` stays until the
// new file stands there (rename; on Windows MoveFileEx replacing the target, through to the disk). 0,
// or the system's error (errno; on Windows its error code, 32 for a file another program holds).
int replaceFile(const QString& from, const QString& to);

// Whether an error of replaceFile or removeEntry is one another program causes for a while: a file
// it holds open (a sharing or lock violation on Windows; access denied too, which a scanner holding
// a freshly written file gives), or a busy file here.
bool isHeldByAnother(int error);

// For tests: a function asked before every replaceFile (with its target) and removeEntry, which
// returns 0 to let it happen or the error it fails with instead, as a file another program holds
// would make it fail. Empty: no fault.
using HeldFault = std::function<int(const QString& path)>;
void setHeldFault(HeldFault fault);
// What the fault set for tests answers for path: 0 when there is none.
int heldFaultFor(const QString& path);

// A descriptor of a new file, opened for writing only, made exclusively: it fails when anything
// (a link included) stands there, so nothing is ever written through a planted link. Not inherited
// by started programs. -1 with errno set on failure.
int createExclusive(const QString& path);

// A descriptor of an existing regular file, opened for writing at its end, never through a link
// that stands there; size is set to the file's length. -1 with errno set on failure.
int openToAppend(const QString& path, qint64& size);

// Up to `most` bytes from the start of a regular file, never read through a link that stands there
// (nor from anything but a regular file, which could keep the reader waiting); nullopt when there is
// no such file or it cannot be read.
std::optional<QByteArray> readStart(const QString& path, qsizetype most);

// Writes all of data; 0, or errno (interrupted writes are resumed).
int writeAll(int file, const char* data, std::size_t size);

// 0, or errno.
int closeFile(int file);

// The lock of one update of a folder, exclusive between processes and within one. A handle (>= 0)
// while held, given back to unlockFolder; -1 with errno EWOULDBLOCK while another holds it, ENOENT
// when the folder is not there (or went while the lock was taken: make it and try again), or
// another errno when the folder cannot be locked. Here it is the folder's own flock(); on Windows
// a hidden file in it that nothing else may open and that goes when its handle closes. Either way
// it ends with the process however that ends, and is not handed to started programs.
std::intptr_t lockFolder(const QString& folder);
// Ends the lock; with removeWhenEmpty the folder goes too if nothing is in it, before another
// update can have it.
void unlockFolder(std::intptr_t lock, const QString& folder, bool removeWhenEmpty);

// A folder held open for looking up many files in it: one system call per file, and the system
// never walks the whole path from the root again. Names come as a patch list writes them (UTF-8).
class FolderHandle {
public:
    // subfolder: "" for the root itself, else "/a/b". A folder that is not there holds no files.
    FolderHandle(const QString& root, QByteArrayView subfolder);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // timeAndSize() of the file name in the folder.
    std::optional<std::pair<qint64, qint64>> timeAndSize(QByteArrayView name) const;
    // Calls visit with the name of everything in the folder ("." and ".." left out), until it
    // answers false.
    void forEachName(const std::function<bool(QByteArrayView name)>& visit) const;
    // removeEntry() of the name in the folder: a file or a link, never a folder.
    int removeName(QByteArrayView name) const;

private:
#ifdef _WIN32
    QString m_path;
#else
    int m_handle = -1;
#endif
};

} // namespace velk::files
