#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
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

// listDateSeconds for the many dates of one look at a list, on one thread. The clock is asked twice
// per day the dates fall on (its first and its last second) instead of once per date: asking it
// takes the C library's zone lock, for which threads looking at a list side by side would queue. A
// day on which the clock changes is asked for every date, as listDateSeconds does. A change of the
// zone while one lives is not seen.
class ListDates {
public:
    std::optional<qint64> seconds(QByteArrayView text);

private:
    struct Day {
        int key = -1;
        // The day's first second, when the clock keeps one offset all day long.
        std::optional<qint64> start;
    };
    // The last few days asked for: a list's dates come in runs of the same days.
    std::array<Day, 8> m_days;
    std::size_t m_nextDay = 0;
};

// A number written in decimal digits alone (no sign, no blank), of at most 18 digits so that it
// fits; nullopt for anything else. Leading zeros are the caller's to allow or refuse.
std::optional<qint64> decimalDigits(QByteArrayView text);

// One file entry of a patch list: views into the list's bytes, valid while a PatchList holding
// them lives. Read from its line when asked for; whoever needs an entry several times keeps it.
// Fields are separated by tabs: index (not read), folder ("/" or "/Data/Maps"), name, size in
// bytes, date, and anything after that is not read.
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
// launcher's update, the client's download, velk-patch). A list holds its bytes and one offset per
// entry (and, for a line it repeats, where the first one stands), no record: an entry is read from
// its line each time it is asked for, so a list of millions of entries takes little more memory
// than its file, and copies of a list share it all.
class PatchList {
    struct Data;

public:
    // Entries are found by 32-bit offsets into the list's bytes: no list is larger.
    static constexpr qint64 kLargestList = 0xffffffffLL;

    // The entries in list order, each made from its line when it is reached. Keeps the list's
    // bytes alive; an entry's views stay valid while any copy of the list or of this lives.
    class Entries {
    public:
        class Iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = PatchEntry;
            using difference_type = std::ptrdiff_t;
            using reference = PatchEntry;
            using pointer = void;

            Iterator() = default;
            PatchEntry operator*() const { return entryAt(*m_data, m_index); }
            Iterator& operator++()
            {
                ++m_index;
                return *this;
            }
            Iterator operator++(int)
            {
                Iterator before = *this;
                ++m_index;
                return before;
            }
            bool operator==(const Iterator& other) const { return m_index == other.m_index; }

        private:
            friend class Entries;
            Iterator(const Data* data, std::size_t index)
                : m_data(data)
                , m_index(index)
            {
            }
            const Data* m_data = nullptr;
            std::size_t m_index = 0;
        };

        PatchEntry operator[](std::size_t index) const { return entryAt(*m_data, index); }
        // The list's bytes from the entry's line to their end: for a look at a few of its first
        // bytes, without finding where the line ends.
        QByteArrayView fromLine(std::size_t index) const;
        PatchEntry front() const { return entryAt(*m_data, 0); }
        std::size_t size() const;
        bool empty() const { return size() == 0; }
        Iterator begin() const { return Iterator(m_data.get(), 0); }
        Iterator end() const { return Iterator(m_data.get(), size()); }

    private:
        friend class PatchList;
        explicit Entries(std::shared_ptr<const Data> data)
            : m_data(std::move(data))
        {
        }
        std::shared_ptr<const Data> m_data;
    };

    // No headers and no entries.
    PatchList();

    // Splits at "\r\n", "\r" or "\n"; empty lines after the header are dropped, as are lines that
    // cannot be entries only later, when their turn comes (PatchEntry::problem). Throws
    // std::runtime_error for bytes beyond kLargestList.
    static PatchList parse(QByteArray bytes);
    // Throws std::runtime_error when the file cannot be read, or when it holds more than maxBytes
    // (by default the build's cap for a patch list) or kLargestList: such a file is never read into
    // memory.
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
    int headerCount() const;

    Entries entries() const { return Entries(m_data); }
    bool isEmpty() const { return size() == 0; }
    int size() const;
    // The entry's PatchEntry::position without reading its line.
    int position(std::size_t index) const;
    // The entries whose path (folder and name) an earlier entry names too, each with the latest such
    // earlier entry's index, in list order. Worked out anew at each call, with a few bytes per entry
    // for its time alone.
    std::vector<std::pair<int, int>> repeatedPaths() const;
    // The bytes the list was parsed from, every entry points into them: what a signature covers.
    // A list made by withEntries shares them with the list it came from.
    const QByteArray& bytes() const;

    // A list of the same headers and the given entries of this one (by index), in that order, their
    // positions counted anew.
    PatchList withEntries(const std::vector<int>& indices) const;

private:
    static PatchEntry entryAt(const Data& data, std::size_t index);
    static int positionAt(const Data& data, std::size_t index);

    std::shared_ptr<const Data> m_data;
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
