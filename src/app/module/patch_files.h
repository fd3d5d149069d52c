#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velk {

// File helpers shared by the launcher's and the client's patching.

// Seconds since the epoch of a regular file's modification time, or -1 when there is no such file.
qint64 modificationSeconds(const QString& path);
bool setModificationSeconds(const QString& path, qint64 seconds);
// A regular file's modification time (seconds since the epoch) and size, or nullopt.
std::optional<std::pair<qint64, qint64>> fileTimeAndSize(const QString& path);

// Throws std::invalid_argument unless folder ("/" or "/a/b") and name name a file below a root:
// no "..", no absolute or drive paths, no empty names.
void checkStaysInside(const QString& folder, const QString& name);

// Throws std::runtime_error when something that is not a real folder (a symbolic link above all)
// stands on the way from root down to root + relativeFolder ("/a/b"), so that nothing written there
// can land outside the root. Folders that do not exist yet are fine: they are created as folders.
void checkNoLinkBelow(const QString& root, const QString& relativeFolder);

// Program files (the launcher's, the game's) are taken only over https; plain http only from this
// machine, for the local services. Throws std::runtime_error for any other address.
void requireTrustedSource(const QString& address);

// Patch lists carry no file modes: a program that the launcher starts gets its execute bits here,
// for whoever may read it. False when they cannot be set.
// text with control characters written as \\xNN: for reports and terminals, never raw.
QString printable(const QString& text);

bool makeRunnable(const QString& path);

// UTF-8 text split at "\r\n", "\r" or "\n".
QStringList splitLines(const QByteArray& bytes);
// The lines of a UTF-8 text file; throws std::runtime_error when it cannot be read.
QStringList readLines(const QString& path);

} // namespace velk
