/*
 * Builds a zip archive in memory. For each entry the local header and body go to the output while
 * a matching record is collected in a separate directory, which is appended after the last body
 * and followed by the end record. Sizes and offsets are checked against their 16-bit and 32-bit
 * fields before they are written, and one entry that does not fit gives up the whole archive.
 */
#include "platform/zip_writer.h"

#include <array>
#include <limits>

#include <QtEndian>

namespace velk::zip {

namespace {

constexpr std::uint16_t kVersionNeeded = 20; // deflate
// Bit 11 of the flags marks the entry name as UTF-8.
constexpr std::uint16_t kUtf8Names = 1u << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Zip fields are little-endian whatever the byte order of the machine.
void put16(QByteArray& out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// MS-DOS date and time, local, at two-second steps; the format starts in 1980.
std::pair<std::uint16_t, std::uint16_t> dosDateTime(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // Earlier dates become 1 January 1980, 00:00. An invalid date has year 0 and ends up here too.
    if (date.year() < 1980) {
        return {(1u << 5) | 1u, 0};
    }
    // Seven bits of year, four of month, five of day: 15 March 2024 gives 44 << 9 | 3 << 5 | 15 =
    // 22639. The time 13:45:31 gives 13 << 11 | 45 << 5 | 15 = 28079.
    const auto dosDate =
        static_cast<std::uint16_t>(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    const auto dosTime =
        static_cast<std::uint16_t>((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    return {dosDate, dosTime};
}

// qCompress gives a zlib stream behind a four-byte length: two bytes of zlib header, the raw
// deflate data a zip entry holds, and four bytes of Adler-32.
QByteArray rawDeflate(const QByteArray& data)
{
    const QByteArray zlib = qCompress(data, 9);
    constexpr qsizetype kFraming = 4 + 2 + 4;
    if (zlib.size() <= kFraming) {
        return {};
    }
    // Skips the length and the zlib header and leaves out the checksum: of 30 bytes, the 20 from
    // index 6 remain.
    return zlib.mid(6, zlib.size() - kFraming);
}

} // namespace

std::uint32_t crc32(const QByteArray& data)
{
    // The table holds the effect of each byte value, worked out once with the lowest bit first, so
    // the loop below handles a byte per step.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFFu] ^ (crc >> 8);
    }
    // With no data the two inversions cancel out and the result is 0.
    return crc ^ 0xFFFFFFFFu;
}

std::optional<QByteArray> archive(const std::vector<Entry>& entries)
{
    constexpr qint64 kLimit = std::numeric_limits<std::uint32_t>::max();
    // The end record counts entries in 16 bits, so 65535 is the most.
    if (entries.size() > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    QByteArray out;
    QByteArray directory;
    for (const Entry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        if (entry.data.size() >= kLimit || name.size() > std::numeric_limits<std::uint16_t>::max()) {
            return std::nullopt;
        }
        const QByteArray deflated = entry.data.isEmpty() ? QByteArray() : rawDeflate(entry.data);
        // Data that does not shrink is stored as it is, and so is an empty entry.
        const bool deflate = !deflated.isEmpty() && deflated.size() < entry.data.size();
        const QByteArray& body = deflate ? deflated : entry.data;
        const std::uint16_t method = deflate ? kDeflated : kStored;
        // Taken over the original data, also when the body is deflated.
        const std::uint32_t crc = crc32(entry.data);
        const auto [date, time] = dosDateTime(entry.modified);
        const qint64 offset = out.size();
        // 30 is the size of the local header without the name. Checking the end of this entry also
        // keeps the next offset within 32 bits.
        if (offset + 30 + name.size() + body.size() >= kLimit) {
            return std::nullopt;
        }

        put32(out, 0x04034b50);
        put16(out, kVersionNeeded);
        put16(out, kUtf8Names);
        put16(out, method);
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, static_cast<std::uint32_t>(entry.data.size()));
        put16(out, static_cast<std::uint16_t>(name.size()));
        put16(out, 0);
        out.append(name);
        out.append(body);

        // Repeats the local header's values and adds the attributes and the offset at which that
        // header starts.
        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | kVersionNeeded); // made on Unix: the attributes below are its modes
        put16(directory, kVersionNeeded);
        put16(directory, kUtf8Names);
        put16(directory, method);
        put16(directory, time);
        put16(directory, date);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(body.size()));
        put32(directory, static_cast<std::uint32_t>(entry.data.size()));
        put16(directory, static_cast<std::uint16_t>(name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The upper 16 bits hold the Unix mode: a regular file, writable by its owner and readable
        // by everyone.
        put32(directory, 0100644u << 16);
        put32(directory, static_cast<std::uint32_t>(offset));
        directory.append(name);
    }
    const qint64 directoryOffset = out.size();
    // 22 is the size of the end record, which is all that an archive without entries consists of.
    if (directoryOffset + directory.size() + 22 >= kLimit) {
        return std::nullopt;
    }
    out.append(directory);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk and in total; they are equal because the archive is a single part.
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(directoryOffset));
    put16(out, 0);
    return out;
}

} // namespace velk::zip
