#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace velk::sim {

// SHA-256 of files in lower-case hex, kept per path until the file's size or modification time
// (to the nanosecond) changes: a big download tree is hashed once, not on every list request.
// May be used from any thread.
class FileHashes {
public:
    // Throws std::runtime_error when the file cannot be read.
    std::string sha256Hex(const std::filesystem::path& file, std::uintmax_t size,
                          std::filesystem::file_time_type modified);

private:
    struct Known {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::string hex;
    };
    std::mutex m_mutex;
    std::map<std::filesystem::path, Known> m_known;
};

// SHA-256 of a whole file in lower-case hex; throws std::runtime_error when it cannot be read.
std::string fileSha256Hex(const std::filesystem::path& file);

} // namespace velk::sim
