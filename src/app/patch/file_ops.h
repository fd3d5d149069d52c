#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// A failed file operation: what failed, on which path, and the system's error number, which the
// player's messages are chosen by ("errno = 5" and "errno = 32" name a locked file). Its text is the
// one reports and messages have always carried (fileErrorText).
class FileError : public std::runtime_error {
public:
    FileError(QString action, QString path, int errorNumber);

    const QString& action() const { return m_action; }
    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errorNumber; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    QString m_action;
    QString m_path;
    int m_errorNumber;
};

// The file operations of patching: each throws a FileError when it fails.
namespace file_ops {

// Creates a folder and the folders above it.
void makeFolders(const QString& path);
// Removes a file (a link itself, never what it points to); nothing when there is none.
void removeFile(const QString& path);
// Removes a folder with everything in it.
void removeTree(const QString& path);
// Renames, replacing what stands at `to`.
void renameFile(const QString& from, const QString& to);
// How long an operation on a file another program holds is tried again before it fails (10 s; a
// virus scanner lets go of a fresh file within a second or two). For tests.
void setHeldPatience(std::chrono::milliseconds patience);
// Runs a file operation (one that throws FileError) until it succeeds; while another program holds
// the file (files::isHeldByAnother) it is tried again, after waits that grow, for up to the patience.
QCoro::Task<void> whileHeld(std::function<void()> operation);
// Puts `from` in the place of `to` in one step (files::replaceFile): what stood at `to` stays until
// the new file stands there. A file another program holds is tried again, after waits that grow,
// for up to the patience; then, as for any other failure, a FileError.
QCoro::Task<void> replaceFile(QString from, QString to);
// Sets a file's modification time (seconds since the epoch).
void setModificationSeconds(const QString& path, qint64 seconds);

// Whether a regular file stands at path (a link to one counts).
bool isFile(const QString& path);
// Modification time (seconds since the epoch) and size of a regular file, or nullopt.
std::optional<std::pair<qint64, qint64>> timeAndSize(const QString& path);
// Seconds since the epoch of a regular file's modification time, or -1 when there is no such file.
qint64 modificationSeconds(const QString& path);

// Throws std::runtime_error when something that is not a real folder (a symbolic link above all)
// stands on the way from root down to root + relativeFolder ("/a/b"), so that nothing written there
// can land outside the root. Folders that do not exist yet are fine: they are created as folders.
void checkNoLinkBelow(const QString& root, const QString& relativeFolder);

// Patch lists carry no file modes: a program that the launcher starts gets its execute bits here,
// for whoever may read it. False when they cannot be set.
bool makeRunnable(const QString& path);

} // namespace file_ops

} // namespace velk
