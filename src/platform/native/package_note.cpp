#include "platform/native/package_note.h"

#include <cstring>

namespace velk::native {

namespace {

// Program headers and note segments are read whole: the launcher's are a few hundred bytes, and an
// executable that claims more is no launcher.
constexpr std::uint64_t kMostTableBytes = 64 * 1024;
constexpr std::uint64_t kMostNoteBytes = 64 * 1024;
constexpr char kElfMagic[] = {'\x7f', 'E', 'L', 'F'};
constexpr std::uint32_t kNoteSegment = 4; // PT_NOTE
constexpr std::size_t kMostVersionBytes = 64;

std::uint64_t little(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

std::uint64_t padded(std::uint64_t size, std::uint64_t alignment)
{
    return (size + alignment - 1) / alignment * alignment;
}

// Digits, letters and the few marks a version text has; nothing that could pass for anything else.
bool isVersionText(const std::string& text)
{
    if (text.empty() || text.size() > kMostVersionBytes) {
        return false;
    }
    for (const char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '.' || c == '+' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The version in one note segment's bytes, or "".
std::string versionInNotes(const std::string& notes, std::uint64_t alignment)
{
    std::uint64_t at = 0;
    while (at + 12 <= notes.size()) {
        const std::uint64_t nameSize = little(notes, static_cast<std::size_t>(at), 4);
        const std::uint64_t descSize = little(notes, static_cast<std::size_t>(at) + 4, 4);
        const std::uint64_t type = little(notes, static_cast<std::size_t>(at) + 8, 4);
        const std::uint64_t nameAt = at + 12;
        const std::uint64_t descAt = nameAt + padded(nameSize, alignment);
        if (descAt + descSize > notes.size()) {
            return {};
        }
        if (type == kPackageNoteType && nameSize == sizeof kPackageNoteOwner &&
            std::memcmp(notes.data() + nameAt, kPackageNoteOwner, sizeof kPackageNoteOwner) == 0) {
            std::string text =
                notes.substr(static_cast<std::size_t>(descAt), static_cast<std::size_t>(descSize));
            const std::size_t end = text.find('\0');
            if (end == std::string::npos) {
                return {};
            }
            text.resize(end);
            return isVersionText(text) ? text : std::string();
        }
        at = descAt + padded(descSize, alignment);
    }
    return {};
}

} // namespace

std::string packageNoteVersion(const ReadAt& read)
{
    std::string header;
    if (!read(0, 64, header) || header.compare(0, sizeof kElfMagic, kElfMagic, sizeof kElfMagic) != 0 ||
        header[4] != 2 /* 64-bit */ || header[5] != 1 /* little-endian */) {
        return {};
    }
    const std::uint64_t tableAt = little(header, 32, 8);
    const std::uint64_t entrySize = little(header, 54, 2);
    const std::uint64_t entries = little(header, 56, 2);
    if (entrySize < 56 || entries == 0 || entrySize * entries > kMostTableBytes) {
        return {};
    }
    std::string table;
    if (!read(tableAt, static_cast<std::size_t>(entrySize * entries), table)) {
        return {};
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::size_t entry = static_cast<std::size_t>(i * entrySize);
        if (little(table, entry, 4) != kNoteSegment) {
            continue;
        }
        const std::uint64_t offset = little(table, entry + 8, 8);
        const std::uint64_t size = little(table, entry + 32, 8);
        // Notes are laid out on four bytes, or on eight where the segment says so.
        const std::uint64_t alignment = little(table, entry + 48, 8) == 8 ? 8 : 4;
        std::string notes;
        if (size > kMostNoteBytes || !read(offset, static_cast<std::size_t>(size), notes)) {
            continue;
        }
        if (std::string version = versionInNotes(notes, alignment); !version.empty()) {
            return version;
        }
    }
    return {};
}

} // namespace velk::native
