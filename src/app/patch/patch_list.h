#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/crypto.h"

namespace velk {

// Reads the patch lists' date form ("Tue, 3 Oct 2023 08:12:45 KST") as local time; the zone name is
// ignored and double blanks count as one. Only a date a file time holds on every system the
// launcher runs on is one: from the epoch through the year 2445. Throws std::invalid_argument for
// anything else.
QDateTime formatDateTime(const QString& text);
// The same form, written: no leading zero on the day, local time, one blank, no zone.
QString writeDateTime(const QDateTime& time);
// formatDateTime on a list's bytes, as seconds since the epoch; nullopt where it would throw.
std::optional<qint64> listDateSeconds(QByteArrayView text);

// A number written in decimal digits alone (no sign, no blank), of at most 18 digits so that it
// fits; nullopt for anything else. Leading zeros are the caller's to allow or refuse.
std::optional<qint64> decimalDigits(QByteArrayView text);

// One file entry of a patch list: views into the list's bytes, valid while a PatchList holding
// them lives. Fields are separated by tabs: index (not read), folder ("/" or "/Data/Maps"), name,
// size in bytes, date, and anything after that is not read.
class PatchEntry {
public:
    QByteArrayView line;
    QByteArrayView folder;
    QByteArrayView name;
    QByteArrayView date;
    // The field after the date when the entry has one: "sha256:<hex>" names the file's content.
    QByteArrayView content;
    // The size field, when it holds a decimal number.
    std::optional<qint64> size;
    // The index of the first entry of its list equal to it.
    int position = 0;
    int fieldCount = 0;

    // "/Data/Maps/a.pak", "/a.pak" for the root folder.
    QString relativePath() const;
    QString folderText() const { return QString::fromUtf8(folder); }
    QString nameText() const { return QString::fromUtf8(name); }
    QString lineText() const { return QString::fromUtf8(line); }
    // Why the entry cannot be handled (too few fields, a path that would leave the root, control
    // characters, a date formatDateTime refuses), in the words of a report; nullopt for a usable
    // entry.
    std::optional<QString> problem() const;
    // The content hash the entry names, when it names one ("sha256:" in the field after the date).
    std::optional<crypto::Sha256Digest> sha256() const { return crypto::parseSha256Field(content); }
    // The folder below a root with no trailing slash: "" for "/", else the folder itself.
    QByteArrayView subfolder() const;
};

// A patch list: three header lines, then one file entry per line. Read once, by every caller (the
// launcher's update, the client's download, velk-patch); entries point into the list's own bytes, so
// a list of hundreds of thousands of entries costs one buffer and one small record per entry, and
// copies of a list share both.
class PatchList {
public:
    // Splits at "\r\n", "\r" or "\n"; empty lines after the header are dropped, as are lines that
    // cannot be entries only later, when their turn comes (PatchEntry::problem).
    static PatchList parse(QByteArray bytes);
    // Throws std::runtime_error when the file cannot be read, or when it holds more than maxBytes
    // (by default the build's cap for a patch list): such a file is never read into memory.
    static PatchList read(const QString& path);
    static PatchList read(const QString& path, qint64 maxBytes);

    // The header values: the text after the first ": " up to the next one.
    QString baseAddress() const { return headerValue(0); }
    // The third header's number, when it holds one.
    std::optional<qint64> totalSize() const;
    // Why the list is not whole: its third header holds no total, or its entries' sizes do not add
    // up to it (a list cut short, or lines lost or repeated on the way). Nothing for a whole list.
    std::optional<QString> cutProblem() const;
    QString headerValue(int index) const;
    // A header line whole, label included; empty past the last one.
    QByteArrayView headerLine(int index) const;
    int headerCount() const { return static_cast<int>(m_data->headers.size()); }

    const std::vector<PatchEntry>& entries() const { return m_data->entries; }
    bool isEmpty() const { return m_data->entries.empty(); }
    int size() const { return static_cast<int>(m_data->entries.size()); }
    // The bytes the list was parsed from, every entry points into them: what a signature covers.
    // A list made by withEntries shares them with the list it came from.
    const QByteArray& bytes() const { return m_data->bytes; }

    // A list of the same headers and the given entries, in that order, their positions counted anew.
    PatchList withEntries(std::vector<PatchEntry> entries) const;

private:
    struct Data {
        QByteArray bytes;
        std::vector<QByteArrayView> headers;
        std::vector<PatchEntry> entries;
    };
    static void numberPositions(std::vector<PatchEntry>& entries);

    std::shared_ptr<const Data> m_data = std::make_shared<const Data>();
};

// Entries of one list found by a piece of each (its line, its folder): an open-addressed table of
// entry indices sized once for the list, each piece hashed once, nothing allocated per entry.
class EntryTable {
public:
    explicit EntryTable(std::size_t entries);
    // The slot of the pieces equal to entry's `piece`: -1 until the caller puts an index of
    // `entries` there. Stays where it is for the table's life.
    int& slot(const std::vector<PatchEntry>& entries, QByteArrayView PatchEntry::*piece,
              const PatchEntry& entry);

private:
    std::vector<int> m_slots;
    std::size_t m_mask = 0;
};

// An entry of an update whose content the previous version held under another name in the same
// folder (same size, date and, where both name one, content hash): made from that local copy
// instead of being fetched.
struct RenamedEntry {
    // Into the changed list's entries.
    std::size_t index = 0;
    // The previous name's relative path: "/Data/old.pak".
    QString from;
    // The update no longer names `from`: it goes once the new name stands.
    bool dropFrom = false;
};

// The entries of an update that differ from the previous version's list in folder, name, size or
// date, and the sum of the sizes to fetch (a renamed entry is made from its local copy and not
// counted). Linear in the two lists.
class ChangedList {
public:
    PatchList list;
    qint64 size = 0;
    std::vector<RenamedEntry> renamed;
};
ChangedList changedEntries(const PatchList& current, const PatchList& previous);

} // namespace velk
