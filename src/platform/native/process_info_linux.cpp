#include "platform/native/process_info.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/native/package_note.h"
#include "velk_build_settings.h"

namespace velk::native {

namespace {

// The note that names this program's version (see package_note.h). It sits in this file because
// every build of the launcher links it and compiles it against its own build settings, so the note
// is always the version the program itself reports.
struct PackageNote {
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[(sizeof kPackageNoteOwner + 3) / 4 * 4];
    char desc[(sizeof build::kProductVersion + 3) / 4 * 4];
};

constexpr PackageNote packageNote()
{
    PackageNote note{sizeof kPackageNoteOwner, sizeof build::kProductVersion, kPackageNoteType, {}, {}};
    for (std::size_t i = 0; i < sizeof kPackageNoteOwner; ++i) {
        note.name[i] = kPackageNoteOwner[i];
    }
    for (std::size_t i = 0; i < sizeof build::kProductVersion; ++i) {
        note.desc[i] = build::kProductVersion[i];
    }
    return note;
}

// A section named ".note..." becomes a note section, which the linker places in a note segment.
// Notes are laid out on four bytes: the compiler's wider alignment for objects of this size would
// leave the segment unreadable as notes.
[[gnu::used, gnu::section(".note.velk.package"), gnu::aligned(4)]] const PackageNote kPackageNote =
    packageNote();

} // namespace

std::string BuildWindowTitle()
{
    const std::string name = build::kProductName;
    const std::string version = build::kProductVersion;
    if (name.empty() || version.empty()) {
        return {};
    }
    return name + " " + version;
}

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        arguments.emplace_back(isValidUtf8(argument) ? std::string(argument) : std::string());
    }
    return arguments;
}

std::string modulePath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string programFilesPath()
{
    return "/opt";
}

std::string programVersion(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    return packageNoteVersion([&file](std::uint64_t offset, std::size_t size, std::string& out) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
            return false;
        }
        out.assign(size, '\0');
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(out.data(), static_cast<std::streamsize>(size));
        return file.gcount() == static_cast<std::streamsize>(size);
    });
}

} // namespace velk::native
