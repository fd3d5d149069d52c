/*
 * Hands out a reply's bytes by offset, from a string in memory or from an open file. The size is
 * taken once at creation and read clamps to it, so a file that grows later is still cut at its
 * first size.
 */
#include "sim/body_source.h"

#include <algorithm>
#include <cstring>

namespace velk::sim {

std::shared_ptr<BodySource> BodySource::fromText(std::string text)
{
    auto source = std::make_shared<BodySource>();
    source->m_size = text.size();
    source->m_text = std::move(text);
    return source;
}

std::shared_ptr<BodySource> BodySource::fromFile(const std::filesystem::path& path)
{
    auto source = std::make_shared<BodySource>();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    source->m_file.open(path, std::ios::binary);
    if (error || !source->m_file) {
        return nullptr;
    }
    source->m_isFile = true;
    source->m_size = size;
    return source;
}

std::size_t BodySource::read(std::uint64_t offset, char* buffer, std::size_t count)
{
    if (offset >= m_size) {
        return 0;
    }
    // With 10 bytes in all, offset 8 and count 4 copy 2 bytes.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
    if (!m_isFile) {
        std::memcpy(buffer, m_text.data() + offset, count);
        return count;
    }
    // A read cut short leaves failbit set, and seekg would then not move.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(offset));
    m_file.read(buffer, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(m_file.gcount());
}

} // namespace velk::sim
