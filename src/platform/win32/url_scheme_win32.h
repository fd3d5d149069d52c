#pragma once

#include <string>

namespace velk::win32 {

// The command that a link of the launcher's scheme starts: the executable in quotes, a blank, "%1"
// in quotes.
std::string UrlSchemeCommand(const std::string& executablePath);

// The command for the launcher of a version folder (written with "/"), as the system wants it:
// backslashes throughout.
std::string VersionFolderCommand(const std::string& versionFolder);

// After an update: points the scheme's command at the new version folder's launcher. The scheme is
// this user's registration (HKEY_CURRENT_USER\Software\Classes), which is what the merged classes
// view resolves to on Windows. False when the key is missing or cannot be written.
bool RewriteUrlSchemeCommand(const std::string& scheme, const std::string& versionFolder);

} // namespace velk::win32
