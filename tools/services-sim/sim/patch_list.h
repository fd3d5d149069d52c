#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::sim {

class FileHashes;

// What a signed list says of itself in its second header line, the one launchers before it never
// read: a sequence that only grows from one published list to the next, and the moment after which
// the list is no longer taken.
struct ListRelease {
    long long sequence = 0;
    std::time_t expires = 0;
};

// "Release: sequence 1765000000 expires 2027-01-17T03:53:30Z"
std::string releaseLine(const ListRelease& release);

// ISO 8601 in UTC to the second, "2027-01-17T03:53:30Z": the form of a release's expiry.
std::string isoUtc(std::time_t time);
// That form read back; absent for any other text.
std::optional<std::time_t> parseIsoUtc(std::string_view text);

struct PatchListOptions {
    // Each entry carries "sha256:<hex>" of its file as its sixth field.
    bool hashes = true;
    // Where hashes are kept between lists; without one every file is read again.
    FileHashes* cache = nullptr;
    // The second header line; without a release, the number of files (a line nobody reads).
    std::optional<ListRelease> release;
};

// The patch list of every file under `folder`, as the download hosts publish it: the base address,
// the release line (or a header that nobody reads), the total size, then one tab-separated entry per file
// (index, folder from the root, name, size, modification date in the launcher's form with the local zone's
// name, and the file's hash), sorted by path. `skip` (the list itself, when it lies in the folder) is left
// out.
std::string makePatchList(const std::filesystem::path& folder, const std::string& baseAddress,
                          const std::filesystem::path& skip = {}, const PatchListOptions& options = {});

// Writes makePatchList() of the folder to `outputFile`; throws std::runtime_error when it cannot.
void writePatchList(const std::filesystem::path& folder, const std::string& baseAddress,
                    const std::filesystem::path& outputFile);

// The newest modification time of the files under `folder`; absent when it holds none.
std::optional<std::time_t> newestModificationTime(const std::filesystem::path& folder);

} // namespace velk::sim
