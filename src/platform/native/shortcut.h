#pragma once

#include <string>

namespace velk::native {

// The user's desktop folder.
std::string desktopFolder();

// Puts a shortcut named linkName on the user's desktop that starts target; an existing one of
// that name is replaced. False when it cannot be written.
bool createDesktopShortcut(const std::string& target, const std::string& linkName);

} // namespace velk::native
