#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velk::native {

// A Linux executable has no version resource: the launcher's carries its product version in an ELF
// note of its own (owner "VELK", this type, the version text "x.y.z+build" with its NUL as the
// description), so that a launcher it downloads can be told apart before it runs.
inline constexpr char kPackageNoteOwner[] = "VELK";
inline constexpr std::uint32_t kPackageNoteType = 1;

// Reads `size` bytes at `offset` of a file into `out`; false when the file holds fewer.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)>;

// The product version the package note of a 64-bit little-endian ELF file names; "" for any other
// file, one without the note, or a note whose text is no plain version.
std::string packageNoteVersion(const ReadAt& read);

} // namespace velk::native
