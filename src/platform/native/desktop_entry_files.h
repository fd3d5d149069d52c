#pragma once

#include <filesystem>
#include <string>

namespace velk::native {

// $HOME; throws when it is not set.
std::filesystem::path homeFolder();

// $XDG_*_HOME when it is an absolute path, else the documented default below $HOME.
std::filesystem::path xdgHome(const char* variable, const char* fallback);

std::string readTextFile(const std::filesystem::path& path);

// Written beside the target and renamed over it, so a reader never sees half a file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& text,
                         std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);

} // namespace velk::native
