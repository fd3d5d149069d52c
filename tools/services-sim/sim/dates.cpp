/*
 * Turns times into date texts and header texts back into times. parseHttpDate tries three readers
 * in turn, each with its own Reader over the whole text, and hands the fields of the first that
 * fits to toTime, which checks the ranges and the calendar. The writers split the time with
 * gmtime_r or localtime_r and take day and month names from the tables here, so the locale cannot
 * change them.
 */
#include "sim/dates.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace velk::sim {

namespace {
// Sunday comes first because the writers index this table with tm_wday, which counts from Sunday
// as 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// The index is tm_mon, with January as 0; toTime adds the 1 that chrono months need.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the header value; every read consumes only on success.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // substr stops at the end of the text, so a text shorter than `expected` simply compares
    // unequal.
    bool literal(std::string_view expected)
    {
        if (m_text.substr(0, expected.size()) != expected) {
            return false;
        }
        m_text.remove_prefix(expected.size());
        return true;
    }

    // Returns the index of the first name the text starts with. No name in a table begins another
    // one there, so the order of trial does not matter.
    template <std::size_t N> std::optional<int> name(const std::array<std::string_view, N>& names)
    {
        for (std::size_t i = 0; i < N; ++i) {
            // Day and month names of HTTP dates are case-sensitive.
            if (literal(names[i])) {
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }

    // Takes exactly `count` digits; a sign or a blank fails. Further digits stay unread for the
    // next literal to refuse: of "123 " two digits give 12, and then the blank does not match "3".
    std::optional<int> digits(std::size_t count)
    {
        if (m_text.size() < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        m_text.remove_prefix(count);
        return value;
    }

    bool atEnd() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

struct Fields {
    int year = 0;
    int month = 0; // 0 to 11
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Checks the shape only, so "99:99:99" passes here and is refused in toTime. The fields are
// written once all three numbers are read.
bool readTime(Reader& reader, Fields& fields)
{
    const auto hour = reader.digits(2);
    if (!hour || !reader.literal(":")) {
        return false;
    }
    const auto minute = reader.digits(2);
    if (!minute || !reader.literal(":")) {
        return false;
    }
    const auto second = reader.digits(2);
    if (!second) {
        return false;
    }
    fields.hour = *hour;
    fields.minute = *minute;
    fields.second = *second;
    return true;
}

std::optional<Fields> readImfFixdate(std::string_view text)
{
    Reader reader(text);
    Fields fields;
    // The day name must be one of the table, but its index is dropped and not compared with the
    // date.
    if (!reader.name(kDays) || !reader.literal(", ")) {
        return std::nullopt;
    }
    const auto day = reader.digits(2);
    if (!day || !reader.literal(" ")) {
        return std::nullopt;
    }
    const auto month = reader.name(kMonths);
    if (!month || !reader.literal(" ")) {
        return std::nullopt;
    }
    const auto year = reader.digits(4);
    // Without the atEnd check, text after "GMT" would be accepted.
    if (!year || !reader.literal(" ") || !readTime(reader, fields) || !reader.literal(" GMT") ||
        !reader.atEnd()) {
        return std::nullopt;
    }
    fields.day = *day;
    fields.month = *month;
    fields.year = *year;
    return fields;
}

int currentYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts.tm_year + 1900;
}

std::optional<Fields> readRfc850(std::string_view text)
{
    Reader reader(text);
    Fields fields;
    if (!reader.name(kLongDays) || !reader.literal(", ")) {
        return std::nullopt;
    }
    const auto day = reader.digits(2);
    if (!day || !reader.literal("-")) {
        return std::nullopt;
    }
    const auto month = reader.name(kMonths);
    if (!month || !reader.literal("-")) {
        return std::nullopt;
    }
    const auto year = reader.digits(2);
    if (!year || !reader.literal(" ") || !readTime(reader, fields) || !reader.literal(" GMT") ||
        !reader.atEnd()) {
        return std::nullopt;
    }
    // A two-digit year more than 50 years ahead means the latest past year with those digits.
    const int now = currentYear();
    // In 2024, "74" gives 2074, exactly 50 years ahead, and stays; "75" gives 2075 and becomes
    // 1975.
    int full = now - now % 100 + *year;
    if (full > now + 50) {
        full -= 100;
    }
    fields.day = *day;
    fields.month = *month;
    fields.year = full;
    return fields;
}

std::optional<Fields> readAsctime(std::string_view text)
{
    Reader reader(text);
    Fields fields;
    if (!reader.name(kDays) || !reader.literal(" ")) {
        return std::nullopt;
    }
    const auto month = reader.name(kMonths);
    if (!month || !reader.literal(" ")) {
        return std::nullopt;
    }
    // The day is two digits or a blank and one digit.
    auto day = reader.literal(" ") ? reader.digits(1) : reader.digits(2);
    if (!day || !reader.literal(" ") || !readTime(reader, fields) || !reader.literal(" ")) {
        return std::nullopt;
    }
    // This form ends with the year and names no zone; toTime counts it as UTC like the others.
    const auto year = reader.digits(4);
    if (!year || !reader.atEnd()) {
        return std::nullopt;
    }
    fields.day = *day;
    fields.month = *month;
    fields.year = *year;
    return fields;
}

std::optional<std::time_t> toTime(const Fields& fields)
{
    using namespace std::chrono;
    // Building the date checks nothing; ok() below refuses days the month lacks, such as 30
    // February, or 29 February outside a leap year.
    const year_month_day date{year{fields.year}, month{static_cast<unsigned>(fields.month + 1)},
                              day{static_cast<unsigned>(fields.day)}};
    // A leap second reads as the last second of its minute: the time it names is past by then.
    if (!date.ok() || fields.hour > 23 || fields.minute > 59 || fields.second > 60) {
        return std::nullopt;
    }
    const auto moment = sys_days{date} + hours{fields.hour} + minutes{fields.minute} +
                        seconds{fields.second == 60 ? 59 : fields.second};
    // The sum has the precision of seconds, so its count is the seconds since 1970: 3 October 2023
    // 08:12:45 is 19633 days and 29565 seconds, 1696320765.
    return static_cast<std::time_t>(moment.time_since_epoch().count());
}

// The remainder has at most two digits and a sign, which with the closing zero fits the four
// characters.
std::string twoDigits(int value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}
} // namespace

std::string httpDate(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    return std::string(kDays[parts.tm_wday]) + ", " + twoDigits(parts.tm_mday) + " " +
           std::string(kMonths[parts.tm_mon]) + " " + std::to_string(parts.tm_year + 1900) + " " +
           twoDigits(parts.tm_hour) + ":" + twoDigits(parts.tm_min) + ":" + twoDigits(parts.tm_sec) + " GMT";
}

// At most one reader can fit: after the day name come ", " behind a short name, ", " behind a long
// one, or a blank. A text that fits but holds an impossible date ends as absent.
std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    auto fields = readImfFixdate(text);
    if (!fields) {
        fields = readRfc850(text);
    }
    if (!fields) {
        fields = readAsctime(text);
    }
    if (!fields) {
        return std::nullopt;
    }
    return toTime(*fields);
}

// Unlike httpDate this leaves the day unpadded and names no zone, so parseHttpDate refuses the
// result.
std::string launcherDate(std::time_t time)
{
    std::tm parts{};
    localtime_r(&time, &parts);
    return std::string(kDays[parts.tm_wday]) + ", " + std::to_string(parts.tm_mday) + " " +
           std::string(kMonths[parts.tm_mon]) + " " + std::to_string(parts.tm_year + 1900) + " " +
           twoDigits(parts.tm_hour) + ":" + twoDigits(parts.tm_min) + ":" + twoDigits(parts.tm_sec) + " ";
}

// The abbreviation follows the clock change in force at `time`, not the one in force now.
std::string localZoneName(std::time_t time)
{
    std::tm parts{};
    localtime_r(&time, &parts);
    char name[64] = {};
    std::strftime(name, sizeof name, "%Z", &parts);
    return name;
}

// floor goes to the earlier second even before 1970, where a plain cast would round towards zero.
// last_write_time throws when the file's time cannot be read.
std::time_t modificationTime(const std::filesystem::path& path)
{
    const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(written).time_since_epoch().count());
}

} // namespace velk::sim
