#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace velk::zip {

struct Entry {
    // The path inside the archive, with forward slashes.
    QString name;
    QByteArray data;
    QDateTime modified = QDateTime::currentDateTime();
};

// The CRC-32 of ISO 3309 that zip archives carry for each file.
std::uint32_t crc32(const QByteArray& data);

// A zip archive of entries, each deflated where that makes it smaller and stored otherwise; names
// are marked as UTF-8. Neither an entry nor the archive may reach 4 GiB (no zip64): nullopt then.
std::optional<QByteArray> archive(const std::vector<Entry>& entries);

} // namespace velk::zip
