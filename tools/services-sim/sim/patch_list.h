#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace velk::sim {

class FileHashes;

struct PatchListOptions {
    // Each entry carries "sha256:<hex>" of its file as its sixth field.
    bool hashes = true;
    // Where hashes are kept between lists; without one every file is read again.
    FileHashes* cache = nullptr;
};

// The patch list of every file under `folder`, as the download hosts publish it: the base address,
// a header that nobody reads, the total size, then one tab-separated entry per file (index, folder
// from the root, name, size, modification date in the launcher's form with the local zone's name,
// and the file's hash), sorted by path. `skip` (the list itself, when it lies in the folder) is
// left out.
std::string makePatchList(const std::filesystem::path& folder, const std::string& baseAddress,
                          const std::filesystem::path& skip = {}, const PatchListOptions& options = {});

// Writes makePatchList() of the folder to `outputFile`; throws std::runtime_error when it cannot.
void writePatchList(const std::filesystem::path& folder, const std::string& baseAddress,
                    const std::filesystem::path& outputFile);

// The newest modification time of the files under `folder`; absent when it holds none.
std::optional<std::time_t> newestModificationTime(const std::filesystem::path& folder);

} // namespace velk::sim
