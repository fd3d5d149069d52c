#pragma once

#include <string>

#include <windows.h>
#include <shlobj.h>

namespace velk::win32 {

// The current user's known folder as UTF-8, "" when the system cannot name it.
std::string KnownFolder(REFKNOWNFOLDERID folder);

// Where the browser puts downloads; the launcher finds the desktop beside it.
std::string DownloadsFolder();

} // namespace velk::win32
