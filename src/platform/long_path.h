#pragma once

#include <QString>

namespace velk::files {

// What a path names, for the length at which Windows needs the long form: a folder must leave room
// for an 8.3 file name below it (12 characters), so making one fails from 248 characters where
// anything else fails from 260.
enum class PathUse { file, folder };

// A Windows path as the system's calls take it at any length, with backslashes: an absolute path
// that reaches the old limit for its use (counted once "." and ".." segments and doubled
// separators are gone) becomes "\\?\C:\..." or "\\?\UNC\server\share\...", clean, since that form
// turns off the system's own normalising. Shorter paths, relative ones, paths already in the
// "\\?\" or "\\.\" form and those the system would read differently in that form (a name ending
// in a dot or a blank, a ".." above the root) keep their text. Plain text work, the same on every
// platform.
QString longPathForm(const QString& path, PathUse use = PathUse::file);

} // namespace velk::files
