#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace velk::sim {

// The two game clients the demo serves, each in a subfolder of that name: the second is an update
// of the first.
inline constexpr std::array<const char*, 2> kDemoClientVersions = {"1.0.0", "1.0.1"};

// Writes <folder>/1.0.0 and <folder>/1.0.1, replacing whatever those two subfolders held. Each is
// a small game client: `game` copied under the game executable's name (this platform's unless
// told, "ZodaZudaz.exe" for a Windows client) at the top, a
// config file and a few data packs of some hundred KiB in Data/ and Data/Maps/. 1.0.1 changes
// some files of 1.0.0 (new bytes, size or date), adds one and renames one without changing its
// bytes or date. Every file has a fixed modification time of its own, so two runs give the same
// folders, byte for byte and second for second. Throws std::filesystem::filesystem_error or
// std::runtime_error when a file cannot be written.
void makeDemoClients(const std::filesystem::path& folder, const std::filesystem::path& game,
                     const std::string& executableName = {});

} // namespace velk::sim
