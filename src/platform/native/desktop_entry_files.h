#pragma once

#include <filesystem>
#include <string>

namespace velk::native {

// $HOME; throws when it is not set.
std::filesystem::path homeFolder();

// $XDG_*_HOME when it is an absolute path, else the documented default below $HOME.
std::filesystem::path xdgHome(const char* variable, const char* fallback);

// The whole file; empty when there is none. Throws std::system_error when it is there but cannot
// be read.
std::string readTextFile(const std::filesystem::path& path);

// Written beside the target and renamed over it, so a reader never sees half a file. A symbolic
// link is followed: the file it leads to is replaced and the link stays.
void writeFileAtomically(const std::filesystem::path& path, const std::string& text,
                         std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);

} // namespace velk::native
