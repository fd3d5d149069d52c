/*
 * Builds the text of a patch list from a folder tree, and converts times to and from ISO 8601 in
 * UTC. The tree is walked once into a sorted vector, from which the header totals and the entries
 * are then written, so both describe the same set of files. Hashes come from the caller's cache
 * when there is one and otherwise from reading each file. Writing to disk is a separate last step,
 * after the whole list exists in memory.
 */
#include "sim/patch_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "sim/dates.h"
#include "sim/file_hashes.h"

namespace velk::sim {

namespace {
namespace fs = std::filesystem;

// Holds the modification time twice: in whole seconds for the printed date, and at the file
// system's full precision for the hash cache, which would otherwise miss two changes within one
// second.
struct ListedFile {
    fs::path path;
    std::string relative; // generic form, "Data/Maps/a.pak"
    std::uintmax_t size = 0;
    std::time_t modified = 0;
    fs::file_time_type modifiedExactly;
};

// Compares the files themselves rather than the spelling of their paths. An empty path means
// nothing is skipped, and the error argument turns a file that does not exist yet into false
// instead of an exception.
bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return !b.empty() && fs::equivalent(a, b, error);
}

// A tab or a line break in a name would split its entry; such files cannot be listed.
bool listable(const std::string& relative)
{
    return relative.find_first_of("\t\r\n") == std::string::npos;
}

// The download hosts refuse links that lead out of the folder, so the list leaves them out too.
bool staysInside(const fs::path& root, const fs::path& path)
{
    // Canonical paths have their links resolved and are compared by component, so /srv/tree2 does
    // not count as inside /srv/tree. A path that cannot be resolved counts as outside.
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return !error && rootEnd == root.end() && pathAt != resolved.end();
}

std::vector<ListedFile> listFiles(const fs::path& folder, const fs::path& skip)
{
    // Needed in canonical form because staysInside() compares it with resolved paths; the walk
    // itself keeps the caller's spelling.
    const fs::path root = fs::canonical(folder);
    std::vector<ListedFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, so a link to a file gets this far and staysInside()
        // decides on its target. Linked folders are not entered by the iterator's default options.
        if (!entry.is_regular_file() || sameFile(entry.path(), skip) || !staysInside(root, entry.path())) {
            continue;
        }
        std::string relative = entry.path().lexically_relative(folder).generic_string();
        if (!listable(relative)) {
            continue;
        }
        files.push_back({entry.path(), std::move(relative), entry.file_size(), modificationTime(entry.path()),
                         entry.last_write_time()});
    }
    // Directory order is unspecified; sorting gives an unchanged tree the same entry numbers each
    // time.
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.relative < b.relative; });
    return files;
}
} // namespace

std::string isoUtc(std::time_t time)
{
    // gmtime_r fills a local struct, whereas gmtime shares one buffer between threads.
    std::tm fields{};
    if (!gmtime_r(&time, &fields)) {
        throw std::runtime_error("no calendar date for " + std::to_string(time));
    }
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0) {
        throw std::runtime_error("no calendar date for " + std::to_string(time));
    }
    return text;
}

std::optional<std::time_t> parseIsoUtc(std::string_view text)
{
    std::tm fields{};
    char zone = 0;
    int read = 0;
    const std::string copy(text);
    // %n stores how many characters were read, without counting as a field, so seven fields and a
    // full-length match leave no room for trailing text. The widths are only upper limits:
    // "2027-1-17" gets through here and is caught by the comparison below.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &zone, &read) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(read) != copy.size()) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const std::time_t time = timegm(&fields);
    // timegm carries an hour 25 into the next day; written back, such a text is not the same.
    if (time == -1 || isoUtc(time) != copy) {
        return std::nullopt;
    }
    return time;
}

std::string releaseLine(const ListRelease& release)
{
    return "Release: sequence " + std::to_string(release.sequence) + " expires " + isoUtc(release.expires);
}

std::string makePatchList(const fs::path& folder, const std::string& baseAddress, const fs::path& skip,
                          const PatchListOptions& options)
{
    const std::vector<ListedFile> files = listFiles(folder, skip);
    std::uintmax_t total = 0;
    // Summed from the sizes stored during the walk, the same numbers the entries print.
    for (const ListedFile& file : files) {
        total += file.size;
    }
    // CR LF, as in lists made on the Windows side; the launcher reads every kind of line end.
    std::string list = "Base: " + baseAddress + "\r\n";
    list +=
        (options.release ? releaseLine(*options.release) : "Files: " + std::to_string(files.size())) + "\r\n";
    list += "Size: " + std::to_string(total) + "\r\n";
    std::size_t index = 0;
    for (const ListedFile& file : files) {
        // "Data/Maps/a.pak" is split into "/Data/Maps" and "a.pak"; a file directly in the folder
        // gets "/" as its folder part.
        const auto slash = file.relative.rfind('/');
        const std::string folderPart =
            slash == std::string::npos ? std::string("/") : "/" + file.relative.substr(0, slash);
        const std::string name = slash == std::string::npos ? file.relative : file.relative.substr(slash + 1);
        // Entries are numbered from 1. The date and the zone name share the fifth field, with no
        // tab between them.
        list += std::to_string(++index) + "\t" + folderPart + "\t" + name + "\t" + std::to_string(file.size) +
                "\t" + launcherDate(file.modified) + localZoneName(file.modified);
        if (options.hashes) {
            // The cache gets the size and time read during the walk, so an unchanged file is not
            // opened again.
            list += "\tsha256:" + (options.cache
                                       ? options.cache->sha256Hex(file.path, file.size, file.modifiedExactly)
                                       : fileSha256Hex(file.path));
        }
        list += "\r\n";
    }
    return list;
}

void writePatchList(const fs::path& folder, const std::string& baseAddress, const fs::path& outputFile)
{
    // Built before the output is opened, so an exception while listing or hashing leaves an
    // existing file untouched.
    const std::string list = makePatchList(folder, baseAddress, outputFile);
    std::ofstream out(outputFile, std::ios::binary | std::ios::trunc);
    out.write(list.data(), static_cast<std::streamsize>(list.size()));
    // Closing flushes the buffer, so a full disk may only show up here; the stream is tested
    // afterwards for that reason.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write the patch list " + outputFile.string());
    }
}

// Considers every regular file the walk finds, without the skip, link and name filters that
// makePatchList() applies.
std::optional<std::time_t> newestModificationTime(const fs::path& folder)
{
    std::optional<std::time_t> newest;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            const std::time_t modified = modificationTime(entry.path());
            // The first file sets the value instead of being compared with zero, so times before
            // 1970 work as well.
            newest = newest ? std::max(*newest, modified) : modified;
        }
    }
    return newest;
}

} // namespace velk::sim
