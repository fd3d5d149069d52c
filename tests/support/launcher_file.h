#pragma once

#include <cstdint>

#include <QByteArray>

#include "platform/native/package_note.h"

namespace velk::test {

// The bytes of a file that reads as a launcher of productVersion without running: a 64-bit ELF file
// with one note segment holding the launcher's package note, then `rest`. Nothing else of an
// executable is there, so it never runs.
inline QByteArray launcherFile(const QByteArray& productVersion, const QByteArray& rest = QByteArray())
{
    const auto put = [](QByteArray& bytes, int at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    const auto padded = [](QByteArray bytes) {
        while (bytes.size() % 4 != 0) {
            bytes.append('\0');
        }
        return bytes;
    };
    const QByteArray owner(native::kPackageNoteOwner, sizeof native::kPackageNoteOwner);
    const QByteArray text = productVersion + '\0';
    QByteArray note(12, '\0');
    put(note, 0, static_cast<std::uint64_t>(owner.size()), 4);
    put(note, 4, static_cast<std::uint64_t>(text.size()), 4);
    put(note, 8, native::kPackageNoteType, 4);
    note += padded(owner) + padded(text);

    constexpr int kHeader = 64;
    constexpr int kProgramHeader = 56;
    QByteArray file(kHeader + kProgramHeader, '\0');
    file.replace(0, 4, QByteArray("\x7f") + "ELF");
    file[4] = 2;                      // 64-bit
    file[5] = 1;                      // little-endian
    file[6] = 1;                      // version
    put(file, 32, kHeader, 8);        // where the program headers are
    put(file, 52, kHeader, 2);        // the header's size
    put(file, 54, kProgramHeader, 2); // one program header's size
    put(file, 56, 1, 2);              // how many
    put(file, kHeader, 4, 4);         // a note segment
    put(file, kHeader + 8, file.size(), 8);
    put(file, kHeader + 32, static_cast<std::uint64_t>(note.size()), 8);
    put(file, kHeader + 40, static_cast<std::uint64_t>(note.size()), 8);
    put(file, kHeader + 48, 4, 8);
    return file + note + rest;
}

} // namespace velk::test
