#include "app/patch/patch_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QMultiHash>

#include "app/rest_api/address_rules.h"
#include "velk_build_settings.h"

namespace velk {

namespace {

constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small reader for the one fixed date form: far cheaper than a general date parser on lists of
// hundreds of thousands of entries. Where the form has a blank, any run of blanks is taken.
class DateReader {
public:
    explicit DateReader(QByteArrayView text)
        : m_text(text)
    {
    }

    bool literal(QByteArrayView expected)
    {
        if (!m_text.sliced(m_at).startsWith(expected)) {
            return false;
        }
        m_at += expected.size();
        return true;
    }

    bool blanks()
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && m_text[m_at] == ' ') {
            ++m_at;
        }
        return m_at > start;
    }

    int name(const char* const* names, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (literal(QByteArrayView(names[i], 3))) {
                return i;
            }
        }
        return -1;
    }

    int number(int minDigits, int maxDigits)
    {
        int value = 0;
        int digits = 0;
        while (digits < maxDigits && m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            value = value * 10 + (m_text[m_at] - '0');
            ++m_at;
            ++digits;
        }
        return digits >= minDigits ? value : -1;
    }

    bool atEndOrBlank() const { return m_at == m_text.size() || m_text[m_at] == ' '; }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

bool isValidDate(int year, int month, int day)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The years a list date may name. The launcher sets each file's time to its entry's date and later
// compares the two, so a date is taken only when every system the launcher runs on can hold it as a
// file time: Windows' C runtime sets none before 1970 (nor after 3000), and ext4, the usual Linux
// file system, holds none after May 2446. A date outside them would never read back from the disk,
// and its file would never count as current.
constexpr int kFirstFileTimeYear = 1970;
constexpr int kLastFileTimeYear = 2445;

// The pieces of a date in the lists' form, read but not yet placed on the clock.
struct DateFields {
    int year = 0;
    int month = 0; // 0 for January
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    static std::optional<DateFields> read(QByteArrayView text)
    {
        DateReader in(text);
        const bool weekday = in.name(kWeekdays, 7) >= 0 && in.literal(",") && in.blanks();
        DateFields f;
        f.day = weekday ? in.number(1, 2) : -1;
        f.month = f.day >= 0 && in.blanks() ? in.name(kMonths, 12) : -1;
        f.year = f.month >= 0 && in.blanks() ? in.number(4, 4) : -1;
        f.hour = f.year >= 0 && in.blanks() ? in.number(2, 2) : -1;
        f.minute = f.hour >= 0 && in.literal(":") ? in.number(2, 2) : -1;
        f.second = f.minute >= 0 && in.literal(":") ? in.number(2, 2) : -1;
        if (f.second < 0 || !in.atEndOrBlank() || !isValidDate(f.year, f.month + 1, f.day) || f.hour > 23 ||
            f.minute > 59 || f.second > 59) {
            return std::nullopt;
        }
        return f;
    }

    bool inFileTimeYears() const { return year >= kFirstFileTimeYear && year <= kLastFileTimeYear; }

    // As local time, in seconds since the epoch. mktime directly: the engine reads one date per list
    // entry, and the general conversions cost several times more.
    qint64 seconds() const
    {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;
        return static_cast<qint64>(std::mktime(&fields));
    }
};

std::optional<qint64> decimal(QByteArrayView text)
{
    return decimalDigits(text.trimmed());
}

bool hasControlByte(QByteArrayView text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isDots(QByteArrayView segment)
{
    return segment == QByteArrayView("..");
}

// DESIGN change 2: nothing a list names may land outside the root it is brought into.
bool leavesRoot(QByteArrayView folder, QByteArrayView name)
{
    if (!folder.startsWith('/') || folder.contains('\\') || folder.contains(':')) {
        return true;
    }
    qsizetype start = 0;
    while (start <= folder.size()) {
        qsizetype slash = folder.indexOf('/', start);
        if (slash < 0) {
            slash = folder.size();
        }
        if (isDots(folder.sliced(start, slash - start))) {
            return true;
        }
        start = slash + 1;
    }
    return name.isEmpty() || name == QByteArrayView(".") || isDots(name) || name.contains('/') ||
           name.contains('\\') || name.contains(':');
}

// What makes two entries the same file content: folder, size, date and the content hash where the
// entry gives one, not the name. They are neighbours in a line, so the key is two pieces of it.
struct ContentKey {
    QByteArrayView folder;
    QByteArrayView sizeAndDate;

    static std::optional<ContentKey> of(const PatchEntry& entry)
    {
        if (entry.fieldCount < 5) {
            return std::nullopt;
        }
        const qsizetype sizeStart = entry.name.data() + entry.name.size() + 1 - entry.line.data();
        const QByteArrayView last = entry.content.startsWith("sha256:") ? entry.content : entry.date;
        const qsizetype keyEnd = last.data() + last.size() - entry.line.data();
        return ContentKey{entry.folder, entry.line.sliced(sizeStart, keyEnd - sizeStart)};
    }

    std::uint32_t hash() const { return static_cast<std::uint32_t>(qHash(folder) * 31 + qHash(sizeAndDate)); }
    bool operator==(const ContentKey& other) const
    {
        return sizeAndDate == other.sizeAndDate && folder == other.folder;
    }
};

// The entries of a previous list by content. Lists come sorted by path, so an entry is looked for
// first where the last one was found, in list order; only a miss there goes to the hash table, which
// is open-addressed in one allocation for the whole list and points into the list's own entries. Both
// keep the comparison linear and, on hundreds of thousands of entries, cheap on memory.
class PreviousEntries {
public:
    // What the previous list holds of an entry: the entry itself (same name too), or at best the
    // same content under another name.
    struct Match {
        bool unchanged = false;
        const PatchEntry* sameContent = nullptr;
    };

    explicit PreviousEntries(const PatchList& list)
        : m_entries(list.entries())
    {
        std::size_t size = 16;
        while (size < m_entries.size() * 2) {
            size *= 2;
        }
        m_mask = size - 1;
        m_slots.resize(size);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            // An entry is comparable only with every field present; anything shorter matches nothing.
            if (const std::optional<ContentKey> key = ContentKey::of(m_entries[i])) {
                insert(*key, i);
            }
        }
    }

    Match find(const ContentKey& key, QByteArrayView name)
    {
        if (m_next < m_entries.size() && m_entries[m_next].name == name && keyAt(m_next) == key) {
            ++m_next;
            return Match{true, nullptr};
        }
        Match match;
        const std::uint32_t hash = key.hash();
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.index == 0) {
                // Most likely changed in place: the next entry follows the one after it.
                ++m_next;
                return match;
            }
            if (slot.hash != hash || !(keyAt(slot.index - 1) == key)) {
                continue;
            }
            const PatchEntry& previous = m_entries[slot.index - 1];
            if (previous.name == name) {
                m_next = slot.index;
                return Match{true, nullptr};
            }
            // Equal content under another name: the entry itself may still come further on.
            if (!match.sameContent) {
                match.sameContent = &previous;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0; // into the entries, plus one; 0 is an empty slot
    };

    std::optional<ContentKey> keyAt(std::size_t index) const { return ContentKey::of(m_entries[index]); }

    void insert(const ContentKey& key, std::size_t index)
    {
        const std::uint32_t hash = key.hash();
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.index == 0) {
                slot = Slot{hash, static_cast<std::uint32_t>(index + 1)};
                return;
            }
            // The first of equal lines stays; equal content under other names is kept beside it.
            if (slot.hash == hash && keyAt(slot.index - 1) == key &&
                m_entries[slot.index - 1].name == m_entries[index].name) {
                return;
            }
        }
    }

    const std::vector<PatchEntry>& m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_next = 0;
};

} // namespace

std::optional<qint64> decimalDigits(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qint64> listDateSeconds(QByteArrayView text)
{
    const std::optional<DateFields> fields = DateFields::read(text);
    if (!fields || !fields->inFileTimeYears()) {
        return std::nullopt;
    }
    const qint64 seconds = fields->seconds();
    // Only the first hours of the first year, in a zone ahead of UTC, come before the epoch.
    if (seconds < 0) {
        return std::nullopt;
    }
    return seconds;
}

QDateTime formatDateTime(const QString& text)
{
    const std::optional<qint64> seconds = listDateSeconds(text.toUtf8());
    if (!seconds) {
        throw std::invalid_argument(("FormatException: not a patch list date: " + text).toStdString());
    }
    return QDateTime::fromSecsSinceEpoch(*seconds);
}

QString writeDateTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    return QStringLiteral("%1, %2 %3 %4 %5 ")
        .arg(QLatin1String(kWeekdays[date.dayOfWeek() - 1]))
        .arg(date.day())
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(local.time().toString(QStringLiteral("HH:mm:ss")));
}

QString PatchEntry::relativePath() const
{
    return QString::fromUtf8(subfolder()) + QLatin1Char('/') + QString::fromUtf8(name);
}

QByteArrayView PatchEntry::subfolder() const
{
    return folder == QByteArrayView("/") ? QByteArrayView() : folder;
}

std::optional<QString> PatchEntry::problem() const
{
    if (fieldCount < 5) {
        return QStringLiteral("a patch list entry needs five fields: ") + printable(lineText());
    }
    if (hasControlByte(folder) || hasControlByte(name)) {
        // Shown in reports and terminals: the escaped form, never the raw characters.
        return QStringLiteral("the patch list names a path with control characters: ") +
               printable(folderText() + QLatin1Char('/') + nameText());
    }
    if (content.startsWith("sha256:") && !sha256()) {
        return QStringLiteral("the patch list gives a content hash of another form: ") +
               printable(lineText());
    }
    if (leavesRoot(folder, name)) {
        return QStringLiteral("the patch list names a path outside its folder: ") + folderText() +
               QLatin1Char('/') + nameText();
    }
    // Checked before any transfer: a file fetched under a date it cannot carry would be fetched
    // again at every run. The clock is asked only for the one year that may fall before the epoch;
    // the date's form and year need none.
    const std::optional<DateFields> when = DateFields::read(date);
    if (!when) {
        return QStringLiteral("the patch list gives no date of its form: ") +
               printable(QString::fromUtf8(date));
    }
    if (!when->inFileTimeYears() || (when->year == kFirstFileTimeYear && !listDateSeconds(date))) {
        return QStringLiteral("the patch list gives a date outside the years a file time holds (%1 to %2): ")
                   .arg(kFirstFileTimeYear)
                   .arg(kLastFileTimeYear) +
               printable(QString::fromUtf8(date));
    }
    return std::nullopt;
}

PatchList PatchList::parse(QByteArray bytes)
{
    auto data = std::make_shared<Data>();
    data->bytes = std::move(bytes);
    const QByteArrayView text(data->bytes);
    // One record per line at most: reserved once, never moved while it fills.
    data->entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // Where the next line feed and the next carriage return are, each found with memchr and looked
    // for again only once passed: most lists have no carriage return at all.
    const auto find = [&text](char c, qsizetype from) {
        const void* at = from < text.size() ? std::memchr(text.data() + from, c,
                                                          static_cast<std::size_t>(text.size() - from))
                                            : nullptr;
        return at ? static_cast<const char*>(at) - text.data() : text.size();
    };
    qsizetype nextFeed = -1;
    qsizetype nextReturn = -1;
    qsizetype start = 0;
    int lineNumber = 0;
    while (start <= text.size()) {
        if (nextFeed < start) {
            nextFeed = find('\n', start);
        }
        if (nextReturn < start) {
            nextReturn = find('\r', start);
        }
        const qsizetype end = std::min(nextFeed, nextReturn);
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        if (lineNumber++ < 3) {
            data->headers.push_back(line);
            continue;
        }
        if (line.isEmpty()) {
            continue;
        }
        PatchEntry entry;
        entry.line = line;
        QByteArrayView fields[6];
        qsizetype at = 0;
        while (entry.fieldCount < 6) {
            const qsizetype tab = line.indexOf('\t', at);
            fields[entry.fieldCount++] = line.sliced(at, (tab < 0 ? line.size() : tab) - at);
            if (tab < 0) {
                break;
            }
            at = tab + 1;
        }
        entry.folder = fields[1];
        entry.name = fields[2];
        entry.date = fields[4];
        entry.content = fields[5];
        if (const std::optional<qint64> size = decimal(fields[3])) {
            entry.size = *size;
        }
        data->entries.push_back(entry);
    }
    numberPositions(data->entries);
    PatchList list;
    list.m_data = std::move(data);
    return list;
}

PatchList PatchList::read(const QString& path)
{
    return read(path, build::kMaxListBytes);
}

PatchList PatchList::read(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    const qint64 size = file.size();
    if (size > maxBytes) {
        throw std::runtime_error("the patch list " + path.toStdString() + " holds " + std::to_string(size) +
                                 " bytes, more than the " + std::to_string(maxBytes) +
                                 " a patch list may hold");
    }
    // The bytes it held when asked: memory never takes more, whatever writes to it meanwhile.
    return parse(file.read(size));
}

void PatchList::numberPositions(std::vector<PatchEntry>& entries)
{
    // An entry's position is that of the first line equal to it.
    EntryTable firstOf(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int& first = firstOf.slot(entries, &PatchEntry::line, entries[i]);
        if (first < 0) {
            first = static_cast<int>(i);
        }
        entries[i].position = first;
    }
}

EntryTable::EntryTable(std::size_t entries)
{
    std::size_t size = 16;
    while (size < entries * 2) {
        size *= 2;
    }
    m_slots.assign(size, -1);
    m_mask = size - 1;
}

int& EntryTable::slot(const std::vector<PatchEntry>& entries, QByteArrayView PatchEntry::*piece,
                      const PatchEntry& entry)
{
    const QByteArrayView key = entry.*piece;
    for (std::size_t at = qHash(key) & m_mask;; at = (at + 1) & m_mask) {
        const int held = m_slots[at];
        if (held < 0 || entries[static_cast<std::size_t>(held)].*piece == key) {
            return m_slots[at];
        }
    }
}

QString PatchList::headerValue(int index) const
{
    if (index < 0 || index >= headerCount()) {
        return QString();
    }
    const QByteArrayView header = m_data->headers[static_cast<std::size_t>(index)];
    const qsizetype first = header.indexOf(": ");
    if (first < 0) {
        return QString();
    }
    const qsizetype next = header.indexOf(": ", first + 2);
    return QString::fromUtf8(header.sliced(first + 2, (next < 0 ? header.size() : next) - first - 2));
}

QByteArrayView PatchList::headerLine(int index) const
{
    return index >= 0 && index < headerCount() ? m_data->headers[static_cast<std::size_t>(index)]
                                               : QByteArrayView();
}

std::optional<qint64> PatchList::totalSize() const
{
    bool ok = false;
    const qint64 total = headerValue(2).trimmed().toLongLong(&ok);
    return ok ? std::optional(total) : std::nullopt;
}

std::optional<QString> PatchList::cutProblem() const
{
    const std::optional<qint64> total = totalSize();
    if (!total) {
        return QStringLiteral("the list names no total size (%1 lines)").arg(headerCount() + size());
    }
    qint64 sum = 0;
    for (const PatchEntry& entry : entries()) {
        if (!entry.size || *entry.size < 0 || *entry.size > *total - sum) {
            return QStringLiteral("its entries' sizes do not add up to its total of %1 bytes (%2 entries)")
                .arg(*total)
                .arg(size());
        }
        sum += *entry.size;
    }
    if (sum != *total) {
        return QStringLiteral("its %1 entries hold %2 of the %3 bytes it names")
            .arg(size())
            .arg(sum)
            .arg(*total);
    }
    return std::nullopt;
}

PatchList PatchList::withEntries(std::vector<PatchEntry> entries) const
{
    auto data = std::make_shared<Data>();
    // The same buffer, shared: the entries' views stay valid.
    data->bytes = m_data->bytes;
    data->headers = m_data->headers;
    data->entries = std::move(entries);
    numberPositions(data->entries);
    PatchList list;
    list.m_data = std::move(data);
    return list;
}

ChangedList changedEntries(const PatchList& current, const PatchList& previous)
{
    PreviousEntries known(previous);
    ChangedList result;
    std::vector<PatchEntry> changed;
    // The previous names renamed entries are made from, by name, with their folders.
    QMultiHash<QByteArrayView, QByteArrayView> sources;
    for (const PatchEntry& entry : current.entries()) {
        const std::optional<ContentKey> key = ContentKey::of(entry);
        const PreviousEntries::Match match = key ? known.find(*key, entry.name) : PreviousEntries::Match{};
        if (match.unchanged) {
            continue;
        }
        if (match.sameContent && !match.sameContent->problem()) {
            result.renamed.push_back(RenamedEntry{changed.size(), match.sameContent->relativePath(), true});
            sources.insert(match.sameContent->name, match.sameContent->folder);
        } else if (entry.size) {
            result.size += *entry.size;
        }
        changed.push_back(entry);
    }
    if (!sources.isEmpty()) {
        // An old name the update still names stays where it is, whatever it holds then.
        for (const PatchEntry& entry : current.entries()) {
            for (auto it = sources.constFind(entry.name); it != sources.cend() && it.key() == entry.name;
                 ++it) {
                if (it.value() == entry.folder) {
                    const QString named = entry.relativePath();
                    for (RenamedEntry& renamed : result.renamed) {
                        if (renamed.from == named) {
                            renamed.dropFrom = false;
                        }
                    }
                }
            }
        }
    }
    result.list = current.withEntries(std::move(changed));
    return result;
}

} // namespace velk
