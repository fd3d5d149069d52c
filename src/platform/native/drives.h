#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::native {

// A volume the client could be installed on: its name (a mount point here, a drive letter with
// its colon on Windows) and its free space, absent when the volume cannot tell (no medium).
struct Drive {
    std::string name;
    std::optional<std::int64_t> freeBytes;
};

// The user's storage volumes, in the system's order. Pseudo file systems are left out.
std::vector<Drive> listDrives();

// The name of the volume that holds path (which need not exist yet: its nearest existing folder
// counts), or "" when none does.
std::string driveOf(const std::string& path);

} // namespace velk::native
