#pragma once

#include <QString>

namespace velk {

// A failed file operation as reports and messages spell it: what failed, on which file, the system's
// text and number ("errno = 13", which the player's messages are chosen by), and for the failures a
// player can act on (a full disk, a read-only or refused folder) a plain word on what to do.
QString fileErrorText(const QString& what, const QString& path, int error);

} // namespace velk
