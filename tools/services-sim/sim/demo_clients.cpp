#include "sim/demo_clients.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native/platform_constants.h"

namespace velk::sim {

namespace {
namespace fs = std::filesystem;

// Fri 1 March 2024 and Mon 1 April 2024, 10:00 UTC: away from every clock change, so each time
// reads the same in any zone's local time. Files of one release are a minute apart.
constexpr std::time_t kFirstRelease = 1709287200;
constexpr std::time_t kUpdate = 1711965600;
constexpr std::time_t kMinute = 60;

// One file of a client: its bytes come from `seed` (or are the config text), so equal seeds and
// sizes give equal files.
struct ClientFile {
    std::string relative;
    std::size_t size = 0;
    std::string seed;
    std::time_t modified = 0;
};

std::uint32_t fnv1a(std::string_view text)
{
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

// std::mt19937's sequence is fixed by the standard, so the packs are the same on every machine.
std::string packBytes(const ClientFile& file)
{
    std::string bytes = "VELKPAK1 " + file.seed + "\n";
    std::mt19937 random(fnv1a(file.seed));
    bytes.reserve(file.size);
    while (bytes.size() < file.size) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    bytes.resize(file.size);
    return bytes;
}

std::string configText(std::string_view version)
{
    std::string text = "; VELK WORLD client settings\n[client]\nversion=" + std::string(version) +
                       "\nlanguage=en\n[graphics]\nwidth=1280\nheight=720\nfullscreen=0\n";
    if (version != kDemoClientVersions[0]) {
        text += "vsync=1\n";
    }
    return text;
}

void setModified(const fs::path& path, std::time_t modified)
{
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{modified}}));
}

void writeFile(const fs::path& path, const std::string& bytes, std::time_t modified)
{
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    // After the close, which would otherwise stamp the file anew.
    setModified(path, modified);
}

// The data files of each version. What 1.0.1 does to 1.0.0: config.ini and Data/characters.pak
// change in bytes, size and date, Data/sound.pak in bytes and date at the same size,
// Data/Maps/field03.map is new, and Data/Maps/field02.map becomes field_02.map with its bytes and
// date kept, which the launcher's update makes from the local copy instead of fetching it.
std::vector<ClientFile> dataFiles(std::string_view version)
{
    const bool first = version == kDemoClientVersions[0];
    std::vector<ClientFile> files = {
        {"config.ini", 0, "", first ? kFirstRelease + 1 * kMinute : kUpdate},
        {"Data/world.pak", 384 * 1024, "world-1.0.0", kFirstRelease + 2 * kMinute},
        first ? ClientFile{"Data/characters.pak", 256 * 1024, "characters-1.0.0", kFirstRelease + 3 * kMinute}
              : ClientFile{"Data/characters.pak", 288 * 1024, "characters-1.0.1", kUpdate + 1 * kMinute},
        first ? ClientFile{"Data/sound.pak", 320 * 1024, "sound-1.0.0", kFirstRelease + 4 * kMinute}
              : ClientFile{"Data/sound.pak", 320 * 1024, "sound-1.0.1", kUpdate + 2 * kMinute},
        {"Data/Maps/field01.map", 96 * 1024, "field01-1.0.0", kFirstRelease + 5 * kMinute},
        {first ? "Data/Maps/field02.map" : "Data/Maps/field_02.map", 64 * 1024, "field02-1.0.0",
         kFirstRelease + 6 * kMinute},
    };
    if (!first) {
        files.push_back({"Data/Maps/field03.map", 80 * 1024, "field03-1.0.1", kUpdate + 3 * kMinute});
    }
    return files;
}

void makeClient(const fs::path& root, std::string_view version, const fs::path& game,
                const std::string& executableName)
{
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path executable = root / executableName;
    fs::copy_file(game, executable, fs::copy_options::overwrite_existing);
    fs::permissions(executable,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    setModified(executable, kFirstRelease);
    for (const ClientFile& file : dataFiles(version)) {
        const std::string bytes = file.seed.empty() ? configText(version) : packBytes(file);
        writeFile(root / file.relative, bytes, file.modified);
    }
}
} // namespace

void makeDemoClients(const fs::path& folder, const fs::path& game, const std::string& executableName)
{
    if (!fs::is_regular_file(game)) {
        throw std::runtime_error("the game executable " + game.string() + " is not a file");
    }
    const std::string name = executableName.empty()
                                 ? std::string(platform::kGameExecutable) + platform::kExecutableSuffix
                                 : executableName;
    for (const char* version : kDemoClientVersions) {
        makeClient(folder / version, version, game, name);
    }
}

} // namespace velk::sim
