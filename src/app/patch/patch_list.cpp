#include "app/patch/patch_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QHash>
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
    // Blanks around the number are allowed; most sizes have none, and need no trimming.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return decimalDigits(text.isEmpty() || blank(text.front()) || blank(text.back()) ? text.trimmed() : text);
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

// The bytes of an eight-byte word (read in memory order) that equal `byte`: bit 7 of each is set,
// every other bit is clear. No carry crosses from one byte into the next, so every mark is exact.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t x = word ^ (ones * byte);
    return ~(((x & lows) + lows) | x | lows);
}

// The line that starts at `start`: up to its line feed or carriage return, or the end of the bytes.
QByteArrayView lineAt(const QByteArray& bytes, std::uint32_t start)
{
    const char* const begin = bytes.constData() + start;
    const std::size_t rest = static_cast<std::size_t>(bytes.size()) - start;
    const void* feed = std::memchr(begin, '\n', rest);
    const std::size_t toFeed = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) : rest;
    const void* back = std::memchr(begin, '\r', toFeed);
    return QByteArrayView(begin,
                          back ? static_cast<const char*>(back) - begin : static_cast<qsizetype>(toFeed));
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Where the next tab or line end is from `at` on, or `end`; eight bytes at a time.
const char* nextStop(const char* at, const char* end)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - at >= 8; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            const std::uint64_t stops =
                bytesEqual(word, '\t') | bytesEqual(word, '\n') | bytesEqual(word, '\r');
            if (stops != 0) {
                return at + (std::countr_zero(stops) >> 3);
            }
        }
    }
    while (at != end && *at != '\t' && *at != '\n' && *at != '\r') {
        ++at;
    }
    return at;
}

// The field of that index (0 for the first) of the line the bytes start with, the others passed
// over unread; empty past the line's last field.
QByteArrayView fieldOf(QByteArrayView fromLine, int index)
{
    const char* at = fromLine.begin();
    for (int i = 0; i < index; ++i) {
        at = nextStop(at, fromLine.end());
        if (at == fromLine.end() || *at != '\t') {
            return {};
        }
        ++at;
    }
    return QByteArrayView(at, nextStop(at, fromLine.end()));
}

// Whether the lines the two byte ranges start with are the same but for their first field, with at
// least the five fields of an entry. Eight bytes at a time.
bool sameButIndex(QByteArrayView a, QByteArrayView b)
{
    const char* pa = nextStop(a.begin(), a.end());
    const char* pb = nextStop(b.begin(), b.end());
    if (pa == a.end() || *pa != '\t' || pb == b.end() || *pb != '\t') {
        return false;
    }
    ++pa;
    ++pb;
    // Past the first field's: the four fields after it need three more.
    int tabs = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (a.end() - pa >= 8 && b.end() - pb >= 8) {
            std::uint64_t wa = 0;
            std::uint64_t wb = 0;
            std::memcpy(&wa, pa, sizeof wa);
            std::memcpy(&wb, pb, sizeof wb);
            const std::uint64_t ends = bytesEqual(wa, '\n') | bytesEqual(wa, '\r');
            const std::uint64_t differ = ~bytesEqual(wa ^ wb, 0) & kHighBits;
            if ((ends | differ) == 0) {
                tabs += std::popcount(bytesEqual(wa, '\t'));
                pa += 8;
                pb += 8;
                continue;
            }
            // The first end or difference decides: an end where both hold the same byte ends both.
            const std::uint64_t first = (ends | differ) & (~(ends | differ) + 1);
            if ((differ & first) != 0) {
                return false;
            }
            return tabs + std::popcount(bytesEqual(wa, '\t') & (first - 1)) >= 3;
        }
    }
    for (;; ++pa, ++pb) {
        const bool aEnded = pa == a.end() || *pa == '\n' || *pa == '\r';
        const bool bEnded = pb == b.end() || *pb == '\n' || *pb == '\r';
        if (aEnded || bEnded) {
            return aEnded && bEnded && tabs >= 3;
        }
        if (*pa != *pb) {
            return false;
        }
        tabs += *pa == '\t' ? 1 : 0;
    }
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

    // The key and the name of the line the bytes start with, as `of` gives them for its entry, read
    // up to the key's end alone.
    static std::optional<std::pair<ContentKey, QByteArrayView>> ofLine(QByteArrayView fromLine)
    {
        QByteArrayView fields[6];
        int count = 0;
        for (const char* at = fromLine.begin(); count < 6;) {
            const char* const stop = nextStop(at, fromLine.end());
            fields[count++] = QByteArrayView(at, stop);
            if (stop == fromLine.end() || *stop != '\t') {
                break;
            }
            at = stop + 1;
        }
        if (count < 5) {
            return std::nullopt;
        }
        const QByteArrayView last = fields[5].startsWith("sha256:") ? fields[5] : fields[4];
        return std::pair(ContentKey{fields[1], QByteArrayView(fields[3].begin(), last.end())}, fields[2]);
    }

    std::uint32_t hash() const { return static_cast<std::uint32_t>(qHash(folder) * 31 + qHash(sizeAndDate)); }
    bool operator==(const ContentKey& other) const
    {
        return sizeAndDate == other.sizeAndDate && folder == other.folder;
    }
};

// The entries of a previous list by content. Lists come sorted by path, so an entry is looked for
// first where the last one was found, in list order; only a miss there goes to the hash table, which
// is open-addressed in one allocation for the whole list and holds indices of the list's entries. Both
// keep the comparison linear and, on hundreds of thousands of entries, cheap on memory.
class PreviousEntries {
public:
    // What the previous list holds of an entry: the entry itself (same name too), or at best the
    // same content under another name.
    struct Match {
        bool unchanged = false;
        std::optional<PatchEntry> sameContent;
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
        // Each entry's slot is asked of memory a few entries before it is put in, in list order: on a
        // long list nearly every slot is elsewhere in a table larger than the caches.
        struct Pending {
            ContentKey key;
            QByteArrayView name;
            std::uint32_t hash = 0;
        };
        constexpr std::size_t kAhead = 8;
        std::array<std::optional<Pending>, kAhead> ahead;
        for (std::size_t i = 0; i < m_entries.size() + kAhead; ++i) {
            std::optional<Pending>& pending = ahead[i % kAhead];
            if (pending) {
                insert(pending->key, pending->name, i - kAhead, pending->hash);
                pending.reset();
            }
            if (i >= m_entries.size()) {
                continue;
            }
            // An entry is comparable only with every field present; anything shorter matches nothing.
            if (const auto key = ContentKey::ofLine(m_entries.fromLine(i))) {
                const std::uint32_t hash = key->first.hash();
                __builtin_prefetch(&m_slots[hash & m_mask]);
                pending = Pending{key->first, key->second, hash};
            }
        }
    }

    // Whether the line is the next entry's but for the index, with every field an entry needs: most
    // entries of an update stay as they were, and that much is told from the bytes of the two
    // lines alone, without reading their fields. The next entry is then the one after.
    bool sameLineAsNext(QByteArrayView fromLine)
    {
        if (m_next >= m_entries.size() || !sameButIndex(fromLine, m_entries.fromLine(m_next))) {
            return false;
        }
        ++m_next;
        return true;
    }

    Match find(const PatchEntry& entry, const ContentKey& key)
    {
        const QByteArrayView name = entry.name;
        if (m_next < m_entries.size()) {
            const PatchEntry next = m_entries[m_next];
            if (next.name == name && ContentKey::of(next) == key) {
                ++m_next;
                return Match{true, std::nullopt};
            }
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
            if (slot.hash != hash) {
                continue;
            }
            const PatchEntry previous = m_entries[slot.index - 1];
            if (!(ContentKey::of(previous) == key)) {
                continue;
            }
            if (previous.name == name) {
                m_next = slot.index;
                return Match{true, std::nullopt};
            }
            // Equal content under another name: the entry itself may still come further on.
            if (!match.sameContent) {
                match.sameContent = previous;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0; // into the entries, plus one; 0 is an empty slot
    };

    void insert(const ContentKey& key, QByteArrayView name, std::size_t index, std::uint32_t hash)
    {
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.index == 0) {
                slot = Slot{hash, static_cast<std::uint32_t>(index + 1)};
                return;
            }
            if (slot.hash != hash) {
                continue;
            }
            // The first of equal lines stays; equal content under other names is kept beside it.
            const PatchEntry held = m_entries[slot.index - 1];
            if (ContentKey::of(held) == key && held.name == name) {
                return;
            }
        }
    }

    const PatchList::Entries m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_next = 0;
};

// How many lines the text's line ends close: every line feed, and every carriage return that no line
// feed follows.
std::size_t lineEnds(QByteArrayView text)
{
    auto ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    for (qsizetype at = text.indexOf('\r'); at >= 0; at = text.indexOf('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            ++ends;
        }
    }
    return ends;
}

// Bits of a table, at least as many as asked for, set and looked up by a hash.
class HashBits {
public:
    explicit HashBits(std::size_t bits)
    {
        std::size_t size = 64;
        while (size < bits) {
            size *= 2;
        }
        m_words.resize(size / 64);
        m_mask = size - 1;
    }
    // Sets the hash's bit and tells whether it was set already.
    bool set(std::uint64_t hash)
    {
        std::uint64_t& word = m_words[(hash & m_mask) >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (hash & 63);
        const bool was = (word & bit) != 0;
        word |= bit;
        return was;
    }
    bool has(std::uint64_t hash) const
    {
        return (m_words[(hash & m_mask) >> 6] & (std::uint64_t(1) << (hash & 63))) != 0;
    }
    void clear() { std::fill(m_words.begin(), m_words.end(), 0); }

private:
    std::vector<std::uint64_t> m_words;
    std::uint64_t m_mask = 0;
};

// An entry's path: its folder below the root and its name.
struct PathKey {
    QByteArrayView subfolder;
    QByteArrayView name;

    bool operator==(const PathKey& other) const { return name == other.name && subfolder == other.subfolder; }
};

std::size_t qHash(const PathKey& key, std::size_t seed = 0)
{
    return qHashMulti(seed, key.subfolder, key.name);
}

// The entries whose key (a line, a path) an earlier entry has too, each with that earlier entry's
// index, in list order: the first of the key's entries, or with `latest` the one just before. Each
// key sets two bits of a table of eight bits per entry, chosen by its hash; a repeated key always
// finds the bits its first copy set, so only the few entries that find both set already (a
// twentieth or so) are compared by their keys, with the entries of their hash. A few bytes per
// entry, for the time of the count alone: no table of every key.
template <typename KeyOf>
std::vector<std::pair<std::uint32_t, std::uint32_t>> repeatedKeys(std::size_t count, const KeyOf& keyOf,
                                                                  bool latest)
{
    using Key = decltype(keyOf(std::size_t()));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
    if (count < 2) {
        return repeats;
    }
    HashBits seen(count * 8);
    std::vector<std::uint32_t> hashes(count);
    std::vector<std::uint32_t> doubtful;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t hash = qHash(keyOf(i));
        // The second bit from other bits of the hash, spread so that a 32-bit hash gives one too.
        const bool first = seen.set(hash);
        const bool second = seen.set((hash * 0x9e3779b97f4a7c15ULL) >> 24);
        hashes[i] = static_cast<std::uint32_t>(hash);
        if (first && second) {
            doubtful.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (doubtful.empty()) {
        return repeats;
    }
    // The doubtful entries' hashes: an entry without one of them shares its key with none of them.
    seen.clear();
    for (const std::uint32_t i : doubtful) {
        seen.set(hashes[i]);
    }
    QHash<Key, std::uint32_t> earlier;
    std::size_t nextDoubtful = 0;
    for (std::uint32_t i = 0; i <= doubtful.back(); ++i) {
        if (!seen.has(hashes[i])) {
            continue;
        }
        const bool isDoubtful = doubtful[nextDoubtful] == i;
        nextDoubtful += isDoubtful ? 1 : 0;
        const Key key = keyOf(i);
        const auto known = earlier.find(key);
        if (known == earlier.end()) {
            earlier.insert(key, i);
        } else if (isDoubtful) {
            repeats.emplace_back(i, *known);
            if (latest) {
                *known = i;
            }
        }
    }
    return repeats;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> repeatedLines(const QByteArray& bytes,
                                                                   const std::vector<std::uint32_t>& starts)
{
    return repeatedKeys(
        starts.size(), [&](std::size_t i) { return lineAt(bytes, starts[i]); }, false);
}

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

std::optional<qint64> ListDates::seconds(QByteArrayView text)
{
    const std::optional<DateFields> fields = DateFields::read(text);
    if (!fields || !fields->inFileTimeYears()) {
        return std::nullopt;
    }
    const int key = (fields->year * 12 + fields->month) * 31 + fields->day;
    auto day =
        std::find_if(m_days.begin(), m_days.end(), [key](const Day& known) { return known.key == key; });
    if (day == m_days.end()) {
        DateFields first = *fields;
        first.hour = first.minute = first.second = 0;
        DateFields last = *fields;
        last.hour = 23;
        last.minute = last.second = 59;
        const qint64 start = first.seconds();
        day = m_days.begin() + static_cast<std::ptrdiff_t>(m_nextDay);
        m_nextDay = (m_nextDay + 1) % m_days.size();
        // A whole day between its first and its last second: no change of the clock in between.
        *day = Day{key, last.seconds() - start == 86399 ? std::optional(start) : std::nullopt};
    }
    const qint64 seconds = day->start
                               ? *day->start + fields->hour * 3600 + fields->minute * 60 + fields->second
                               : fields->seconds();
    // As listDateSeconds: only the first hours of 1970, in a zone ahead of UTC, come before the epoch.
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

struct PatchList::Data {
    QByteArray bytes;
    std::vector<QByteArrayView> headers;
    // Where each entry's line starts in the bytes.
    std::vector<std::uint32_t> starts;
    // The entries whose line repeats an earlier one, with the first one's index, in list order: empty
    // for a list of distinct lines, as the studio writes them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
};

PatchList::PatchList()
    : m_data(std::make_shared<const Data>())
{
}

PatchList PatchList::parse(QByteArray bytes)
{
    if (bytes.size() > kLargestList) {
        throw std::runtime_error("a patch list of " + std::to_string(bytes.size()) +
                                 " bytes is more than the " + std::to_string(kLargestList) +
                                 " a patch list may hold");
    }
    auto data = std::make_shared<Data>();
    data->bytes = std::move(bytes);
    const QByteArrayView text(data->bytes);
    // One offset per line at most: reserved once, never moved while it fills.
    data->starts.reserve(lineEnds(text) + 1);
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
        const qsizetype lineStart = start;
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        if (lineNumber++ < 3) {
            data->headers.push_back(line);
        } else if (!line.isEmpty()) {
            data->starts.push_back(static_cast<std::uint32_t>(lineStart));
        }
    }
    data->repeats = repeatedLines(data->bytes, data->starts);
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
    maxBytes = std::min(maxBytes, kLargestList);
    if (size > maxBytes) {
        throw std::runtime_error("the patch list " + path.toStdString() + " holds " + std::to_string(size) +
                                 " bytes, more than the " + std::to_string(maxBytes) +
                                 " a patch list may hold");
    }
    // The bytes it held when asked: memory never takes more, whatever writes to it meanwhile.
    return parse(file.read(size));
}

PatchEntry PatchList::entryAt(const Data& data, std::size_t index)
{
    const char* const begin = data.bytes.constData() + data.starts[index];
    const char* const end = data.bytes.constData() + data.bytes.size();
    PatchEntry entry;
    QByteArrayView fields[6];
    const char* field = begin;
    const auto endField = [&](const char* at) {
        if (entry.fieldCount < 6) {
            fields[entry.fieldCount++] = QByteArrayView(field, at - field);
        }
        field = at + 1;
    };
    // The line's tabs and its end found eight bytes at a time: an entry is read from its line each
    // time it is asked for, which makes this the inner loop of a run over a long list.
    const char* at = begin;
    bool ended = false;
    if constexpr (std::endian::native == std::endian::little) {
        while (!ended && end - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            std::uint64_t tabs = bytesEqual(word, '\t');
            const std::uint64_t ends = bytesEqual(word, '\n') | bytesEqual(word, '\r');
            ended = ends != 0;
            if (ended) {
                // Only the tabs before the line's end count.
                tabs &= (ends & (~ends + 1)) - 1;
            }
            for (; tabs != 0; tabs &= tabs - 1) {
                endField(at + (std::countr_zero(tabs) >> 3));
            }
            at += ended ? std::countr_zero(ends) >> 3 : 8;
        }
    }
    for (; !ended && at != end && *at != '\n' && *at != '\r'; ++at) {
        if (*at == '\t') {
            endField(at);
        }
    }
    if (entry.fieldCount < 6) {
        fields[entry.fieldCount++] = QByteArrayView(field, at - field);
    }
    entry.line = QByteArrayView(begin, at - begin);
    entry.folder = fields[1];
    entry.name = fields[2];
    entry.date = fields[4];
    entry.content = fields[5];
    if (const std::optional<qint64> size = decimal(fields[3])) {
        entry.size = *size;
    }
    entry.position = positionAt(data, index);
    return entry;
}

std::vector<std::pair<int, int>> PatchList::repeatedPaths() const
{
    const Entries all = entries();
    const auto repeats = repeatedKeys(
        all.size(),
        [&all](std::size_t i) {
            const PatchEntry entry = all[i];
            return PathKey{entry.subfolder(), entry.name};
        },
        true);
    return std::vector<std::pair<int, int>>(repeats.begin(), repeats.end());
}

QByteArrayView PatchList::Entries::fromLine(std::size_t index) const
{
    return QByteArrayView(m_data->bytes).sliced(m_data->starts[index]);
}

int PatchList::positionAt(const Data& data, std::size_t index)
{
    // An entry's position is that of the first line equal to it.
    const auto repeat =
        std::lower_bound(data.repeats.begin(), data.repeats.end(),
                         std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(index), 0));
    return static_cast<int>(repeat != data.repeats.end() && repeat->first == index ? repeat->second : index);
}

std::size_t PatchList::Entries::size() const
{
    return m_data->starts.size();
}

int PatchList::size() const
{
    return static_cast<int>(m_data->starts.size());
}

int PatchList::headerCount() const
{
    return static_cast<int>(m_data->headers.size());
}

int PatchList::position(std::size_t index) const
{
    return positionAt(*m_data, index);
}

const QByteArray& PatchList::bytes() const
{
    return m_data->bytes;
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

PatchList PatchList::withEntries(const std::vector<int>& indices) const
{
    auto data = std::make_shared<Data>();
    // The same buffer, shared: the headers' views stay valid.
    data->bytes = m_data->bytes;
    data->headers = m_data->headers;
    data->starts.reserve(indices.size());
    for (const int index : indices) {
        data->starts.push_back(m_data->starts[static_cast<std::size_t>(index)]);
    }
    data->repeats = repeatedLines(data->bytes, data->starts);
    PatchList list;
    list.m_data = std::move(data);
    return list;
}

ChangedList changedEntries(const PatchList& current, const PatchList& previous)
{
    PreviousEntries known(previous);
    ChangedList result;
    std::vector<int> changed;
    // The previous names renamed entries are made from, by name, with their folders.
    QMultiHash<QByteArrayView, QByteArrayView> sources;
    const PatchList::Entries entries = current.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (known.sameLineAsNext(entries.fromLine(i))) {
            continue;
        }
        const PatchEntry entry = entries[i];
        const std::optional<ContentKey> key = ContentKey::of(entry);
        const PreviousEntries::Match match = key ? known.find(entry, *key) : PreviousEntries::Match{};
        if (match.unchanged) {
            continue;
        }
        if (match.sameContent && !match.sameContent->problem()) {
            result.renamed.push_back(RenamedEntry{changed.size(), match.sameContent->relativePath(), true});
            sources.insert(match.sameContent->name, match.sameContent->folder);
        } else if (entry.size) {
            result.size += *entry.size;
        }
        changed.push_back(static_cast<int>(i));
    }
    if (!sources.isEmpty()) {
        // Most names are no old name: a bit of each old name's hash passes them over unlooked-for.
        HashBits oldNames(static_cast<std::size_t>(sources.size()) * 16);
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            oldNames.set(qHash(it.key()));
        }
        // An old name the update still names stays where it is, whatever it holds then.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!oldNames.has(qHash(fieldOf(entries.fromLine(i), 2)))) {
                continue;
            }
            const PatchEntry entry = entries[i];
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
    result.list = current.withEntries(changed);
    return result;
}

} // namespace velk
