#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velk::sim {

// The bytes of one reply: a short text made by the services, or a file read piece by piece.
class BodySource {
public:
    static std::shared_ptr<BodySource> fromText(std::string text);
    // Absent when the file cannot be opened.
    static std::shared_ptr<BodySource> fromFile(const std::filesystem::path& path);

    std::uint64_t size() const { return m_size; }

    // Copies up to `count` bytes from `offset` on; 0 at the end or when the file fails or shrank.
    std::size_t read(std::uint64_t offset, char* buffer, std::size_t count);

private:
    std::string m_text;
    std::ifstream m_file;
    bool m_isFile = false;
    std::uint64_t m_size = 0;
};

} // namespace velk::sim
