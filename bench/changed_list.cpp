// velk-bench-changed-list: what working out an update's changed entries costs next to reading the
// two patch lists it compares, measured in the same process, round by round.
//
//   velk-bench-changed-list [--entries N] [--rounds N] [--dir DIR] [--raw FILE]
//
// It writes a patch list of N entries (200,000 by default) and the list of the version before,
// as the download hosts publish them, then times, interleaved:
//   read      both files read into patch lists, as the launcher reads its version files;
//   changed   the same reading followed by changedEntries().
// The figure is the ratio of the medians, changed / read, with the goal "under 2x". --raw appends
// the round times to bench/run's raw figures. Exits non-zero only when something could not run
// or the changed list came out wrong; a missed goal is a finding, not a failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "app/patch/patch_list.h"

namespace {

constexpr double kGoal = 2.0;
constexpr int kFolders = 2000;
// Mon 3 July 2023 10:00 UTC; every entry a second apart, so no two share a date.
constexpr std::time_t kFirstDate = 1688378400;

struct Settings {
    int entries = 200000;
    int rounds = 7;
    QString dir;
    QString raw;
};

struct Lists {
    QString current;
    QString previous;
    qsizetype changed = 0; // entries an update must fetch
    qint64 changedSize = 0;
    qsizetype renamed = 0;
};

[[noreturn]] void usage(int code)
{
    std::fputs("usage: velk-bench-changed-list [--entries N] [--rounds N] [--dir DIR] [--raw FILE]\n",
               code == 0 ? stdout : stderr);
    std::exit(code);
}

int positive(const char* option, const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 100000000) {
        std::fprintf(stderr, "velk-bench-changed-list: %s wants a positive number, got \"%s\"\n", option,
                     text);
        usage(2);
    }
    return static_cast<int>(value);
}

Settings parse(int argc, char* argv[])
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage(0);
        }
        if (i + 1 >= argc) {
            usage(2);
        }
        const char* value = argv[++i];
        if (option == "--entries") {
            settings.entries = positive("--entries", value);
        } else if (option == "--rounds") {
            settings.rounds = positive("--rounds", value);
        } else if (option == "--dir") {
            settings.dir = QString::fromLocal8Bit(value);
        } else if (option == "--raw") {
            settings.raw = QString::fromLocal8Bit(value);
        } else {
            usage(2);
        }
    }
    return settings;
}

// The date form the download hosts write: "Mon, 3 Jul 2023 10:00:00 UTC".
QByteArray listDate(std::time_t time)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d UTC", kDays[parts.tm_wday], parts.tm_mday,
                  kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
}

// One list as the services publish it: three header lines, then "index, folder, name, size, date"
// per entry, CR LF line ends.
QByteArray patchList(const std::vector<QByteArray>& entries)
{
    qint64 total = 0;
    for (const QByteArray& entry : entries) {
        total += entry.split('\t').at(3).toLongLong();
    }
    QByteArray list =
        "Base: http://127.0.0.1:1/files/client-bench\r\nFiles: " + QByteArray::number(entries.size()) +
        "\r\nSize: " + QByteArray::number(total) + "\r\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        list += QByteArray::number(static_cast<qulonglong>(i + 1)) + '\t' + entries[i] + "\r\n";
    }
    return list;
}

// Per hundred entries of the new version: three change in size, two in date only, one is renamed
// with its folder, size and date kept (which an update does not fetch); the rest stay.
Lists writeLists(const QString& dir, int count)
{
    std::vector<QByteArray> previous;
    std::vector<QByteArray> current;
    previous.reserve(static_cast<std::size_t>(count));
    current.reserve(static_cast<std::size_t>(count));
    Lists lists;
    for (int i = 0; i < count; ++i) {
        const QByteArray folder = "/Data/Pack" + QByteArray::number(i % kFolders).rightJustified(4, '0');
        const QByteArray name = "f" + QByteArray::number(i).rightJustified(6, '0') + ".pak";
        const qint64 size = 1024 + (static_cast<qint64>(i) * 7919) % 900000;
        const std::time_t date = kFirstDate + i;
        previous.push_back(folder + '\t' + name + '\t' + QByteArray::number(size) + '\t' + listDate(date));
        switch (i % 100) {
        case 0:
        case 1:
        case 2:
            current.push_back(folder + '\t' + name + '\t' + QByteArray::number(size + 1 + i % 3) + '\t' +
                              listDate(date));
            ++lists.changed;
            lists.changedSize += size + 1 + i % 3;
            break;
        case 3:
        case 4:
            current.push_back(folder + '\t' + name + '\t' + QByteArray::number(size) + '\t' +
                              listDate(date + 86400));
            ++lists.changed;
            lists.changedSize += size;
            break;
        case 5:
            current.push_back(folder + "\tr" + name + '\t' + QByteArray::number(size) + '\t' +
                              listDate(date));
            ++lists.renamed;
            break;
        default:
            current.push_back(previous.back());
        }
    }
    lists.current = dir + QStringLiteral("/client_1.4.2.txt");
    lists.previous = dir + QStringLiteral("/client_1.4.1.txt");
    writeFile(lists.current, patchList(current));
    writeFile(lists.previous, patchList(previous));
    return lists;
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int run(const Settings& settings)
{
    QTemporaryDir scratch;
    const QString dir = settings.dir.isEmpty() ? scratch.path() : settings.dir;
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        throw std::runtime_error("no folder to write the lists into");
    }
    const Lists lists = writeLists(dir, settings.entries);

    // Whatever a round builds is also torn down inside its time, as it is in the launcher.
    qsizetype kept = 0;
    const auto readBoth = [&] {
        const velk::PatchList current = velk::PatchList::read(lists.current);
        const velk::PatchList previous = velk::PatchList::read(lists.previous);
        kept = current.size() + previous.size();
    };
    qint64 changedCount = 0;
    qint64 changedSize = 0;
    qint64 renamedCount = 0;
    const auto readAndCompare = [&] {
        const velk::PatchList current = velk::PatchList::read(lists.current);
        const velk::PatchList previous = velk::PatchList::read(lists.previous);
        const velk::ChangedList result = velk::changedEntries(current, previous);
        changedCount = result.list.size();
        changedSize = result.size;
        renamedCount = static_cast<qint64>(result.renamed.size());
    };

    // One unmeasured run of each: the files are in the page cache for both sides, and the result
    // is checked before anything is timed.
    readBoth();
    readAndCompare();
    // A renamed entry is in the changed list too, to be made from its local copy; its size is not
    // counted, as nothing is fetched for it.
    if (changedCount != lists.changed + lists.renamed || renamedCount != lists.renamed ||
        changedSize != lists.changedSize) {
        std::fprintf(stderr,
                     "velk-bench-changed-list: the changed list names %lld entries (%lld renamed) of %lld "
                     "bytes, expected %lld (%lld renamed) of %lld\n",
                     static_cast<long long>(changedCount), static_cast<long long>(renamedCount),
                     static_cast<long long>(changedSize),
                     static_cast<long long>(lists.changed + lists.renamed),
                     static_cast<long long>(lists.renamed), static_cast<long long>(lists.changedSize));
        return 1;
    }

    std::printf("changed list of %d entries (%lld changed, %lld renamed), %d rounds, lists in %s\n",
                settings.entries, static_cast<long long>(lists.changed),
                static_cast<long long>(lists.renamed), settings.rounds, qPrintable(dir));
    std::vector<double> read;
    std::vector<double> changed;
    std::vector<double> ratios;
    QByteArray raw;
    for (int round = 1; round <= settings.rounds; ++round) {
        // Who goes first swaps every round, so a slow moment of the machine falls on both sides.
        double readSeconds = 0;
        double changedSeconds = 0;
        if (round % 2) {
            readSeconds = seconds(readBoth);
            changedSeconds = seconds(readAndCompare);
        } else {
            changedSeconds = seconds(readAndCompare);
            readSeconds = seconds(readBoth);
        }
        read.push_back(readSeconds);
        changed.push_back(changedSeconds);
        ratios.push_back(changedSeconds / readSeconds);
        std::printf("  round %d  read %.3f s  read + changed list %.3f s  %.2fx\n", round, readSeconds,
                    changedSeconds, changedSeconds / readSeconds);
        raw += "time changed-list " + QByteArray::number(round) + " read " +
               QByteArray::number(readSeconds, 'f', 6) + "\ntime changed-list " + QByteArray::number(round) +
               " velk " + QByteArray::number(changedSeconds, 'f', 6) + "\n";
    }
    const double ratio = median(changed) / median(read);
    std::printf("median: read %.3f s, read + changed list %.3f s\n", median(read), median(changed));
    std::printf("ratio %.2fx (rounds %.2f-%.2fx), goal under %gx: %s\n", ratio,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), kGoal, ratio < kGoal ? "PASS" : "MISS");

    if (!settings.raw.isEmpty()) {
        QFile file(settings.raw);
        if (!file.open(QIODevice::Append) || file.write(raw) != raw.size()) {
            throw std::runtime_error("cannot append to " + settings.raw.toStdString());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const Settings settings = parse(argc, argv);
    try {
        return run(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velk-bench-changed-list: %s\n", error.what());
        return 1;
    }
}
