#include <algorithm>
#include <ctime>
#include <limits>
#include <set>
#include <string>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/wait.h"

#include "app/patch/download.h"
#include "app/patch/download_sink.h"
#include "app/patch/file_sync.h"
#include "app/patch/root_lock.h"
#include "app/rest_api/cancel_token.h"
#include "platform/crypto.h"
#include "sim/patch_list.h"
#include "sim/services.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using test::mtimeOf;
using test::readAll;
using test::writeFile;

Q_DECLARE_METATYPE(velk::DownloadResult)

namespace {

// The answers a test gives the engine, and a record of what it was asked.
class ScriptedQuestions : public SyncQuestions {
public:
    QCoro::Task<void> paused() override
    {
        asked.append(QStringLiteral("paused"));
        co_return;
    }
    QCoro::Task<bool> goOnAfterFailure(EntryFailure failure) override
    {
        asked.append(QStringLiteral("go on?"));
        failures.append(failure);
        co_return goOn;
    }
    void report(QString text) override { reports.append(text); }

    bool goOn = false;
    QStringList asked;
    QList<EntryFailure> failures;
    QStringList reports;
};

PatchList listOf(const QStringList& entries)
{
    return PatchList::parse(("Base: x\nVersion: 1\nTotal: 0\n" + entries.join(QLatin1Char('\n'))).toUtf8());
}

// Bytes of a text that may hold NUL bytes.
template <std::size_t N> QByteArray bytesOf(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// A piece of an entry as a test shows it: tabs and other control bytes escaped, "(none)" for a
// field the line does not have.
QString shown(QByteArrayView piece)
{
    if (piece.isNull()) {
        return QStringLiteral("(none)");
    }
    QString text;
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        text += c == '\t'     ? QStringLiteral("\\t")
                : byte < 0x20 ? QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'))
                              : QString(QLatin1Char(c));
    }
    return text;
}

// Everything an entry carries, in one line.
QString described(const PatchEntry& entry)
{
    return QStringList{shown(entry.line),
                       shown(entry.folder),
                       shown(entry.name),
                       entry.size ? QString::number(*entry.size) : QStringLiteral("(none)"),
                       shown(entry.date),
                       shown(entry.content),
                       QString::number(entry.fieldCount)}
        .join(QStringLiteral(" | "));
}

// The list's date form of a wall-clock time, whether or not the clock ever shows it.
QByteArray wallClockDate(QDate day, int secondOfDay)
{
    return (QLocale::c().toString(day, QStringLiteral("ddd, d MMM yyyy ")) +
            QTime(0, 0).addSecs(secondOfDay).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" KST"))
        .toUtf8();
}

// The local clock of a test, set back to the process's when it ends.
class ZoneForTest {
public:
    explicit ZoneForTest(const QByteArray& zone)
        : m_zone(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneForTest()
    {
        if (m_hadZone) {
            qputenv("TZ", m_zone);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    QByteArray m_zone;
    bool m_hadZone;
};

// Whether the local clock shows this wall-clock time at exactly one instant, `seconds`: not in the
// hour a change of the clock skips, nor in the one it repeats.
bool shownOnce(qint64 seconds, QDate day, int secondOfDay)
{
    const auto wallClockAt = [](qint64 at) {
        const std::time_t time = static_cast<std::time_t>(at);
        std::tm fields{};
        localtime_r(&time, &fields);
        return QDateTime(QDate(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday),
                         QTime(fields.tm_hour, fields.tm_min, fields.tm_sec), Qt::UTC);
    };
    const QDateTime wanted(day, QTime(0, 0).addSecs(secondOfDay), Qt::UTC);
    if (wallClockAt(seconds) != wanted) {
        return false;
    }
    for (const qint64 shift : {-3600, -1800, 1800, 3600}) {
        if (wallClockAt(seconds + shift) == wanted) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestPatchEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_services.start();
        // Ten files, each with its own time a day apart, in the root and in folders.
        for (int i = 0; i < 10; ++i) {
            const QString relative =
                i % 3 == 0 ? QStringLiteral("/f%1.bin").arg(i) : QStringLiteral("/Data/Maps/f%1.bin").arg(i);
            writeFile(m_source.path() + relative, QByteArray(1000 + i * 100, char('a' + i)),
                      1700000000 + i * 86400);
        }
        m_services.addTree("game", m_source.path().toStdString());
        const QString list = QString::fromStdString(
            sim::makePatchList(m_source.path().toStdString(), m_services.treeUrl("game")));
        m_entries = list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(3);
        QCOMPARE(m_entries.size(), 10);
        m_base = QString::fromStdString(m_services.treeUrl("game"));
    }

    void init()
    {
        test::resetServices(m_services);
        m_questions = ScriptedQuestions{};
        m_target = std::make_unique<QTemporaryDir>();
        m_root = m_target->path() + QStringLiteral("/velk_world");
        m_counts.clear();
        m_jobs = 1;
        m_retryAfter = SyncJob{}.retryAfter;
        m_onProgress = {};
        m_verify = false;
        m_renamed.clear();
        m_onVerifyProgress = {};
    }

    void dateForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime october(QDate(2023, 10, 3), QTime(8, 12, 45), Qt::LocalTime);
        QTest::newRow("zone name ignored") << "Tue, 3 Oct 2023 08:12:45 GMT" << october;
        QTest::newRow("two blanks") << "Tue,  3 Oct 2023 08:12:45 KST" << october;
        QTest::newRow("leading zero") << "Tue, 03 Oct 2023 08:12:45 " << october;
        QTest::newRow("no zone") << "Tue, 3 Oct 2023 08:12:45" << october;
        QTest::newRow("two-digit day") << "Sun, 31 Dec 2023 23:59:59 UTC"
                                       << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
        QTest::newRow("http date") << "Tue, 03 Oct 2023 08:12:45 GMT" << october;
        QTest::newRow("no weekday") << "3 Oct 2023 08:12:45" << QDateTime();
        QTest::newRow("unknown month") << "Tue, 3 Okt 2023 08:12:45" << QDateTime();
        QTest::newRow("day out of range") << "Tue, 32 Oct 2023 08:12:45" << QDateTime();
        QTest::newRow("one-digit hour") << "Tue, 3 Oct 2023 8:12:45" << QDateTime();
        QTest::newRow("trailing digits") << "Tue, 3 Oct 2023 08:12:456" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        // Only what a file time holds everywhere the launcher runs: a file of any other date would
        // never read back as current.
        QTest::newRow("last year a file time holds")
            << "Sun, 31 Dec 2445 23:59:59 KST"
            << QDateTime(QDate(2445, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
        QTest::newRow("year 0") << "Mon, 1 Jan 0000 00:00:00 KST" << QDateTime();
        QTest::newRow("before the epoch") << "Wed, 31 Dec 1969 12:00:00 KST" << QDateTime();
        QTest::newRow("after the years a file time holds") << "Mon, 1 Jan 2446 00:00:00 KST" << QDateTime();
        QTest::newRow("year 9999") << "Fri, 31 Dec 9999 23:59:59 KST" << QDateTime();
    }
    void dateForm()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        if (!expected.isValid()) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, formatDateTime(text));
            QCOMPARE(listDateSeconds(text.toUtf8()), std::nullopt);
            return;
        }
        QCOMPARE(formatDateTime(text), expected);
        QCOMPARE(listDateSeconds(text.toUtf8()), expected.toSecsSinceEpoch());
        QCOMPARE(formatDateTime(writeDateTime(expected)), expected);
    }

    void writtenForm()
    {
        QCOMPARE(writeDateTime(QDateTime(QDate(2023, 10, 3), QTime(8, 2, 5), Qt::LocalTime)),
                 QStringLiteral("Tue, 3 Oct 2023 08:02:05 "));
    }

    // Each entry's fields come from its own line whatever ends the lines, however many fields a
    // line has and whatever other control bytes a field holds; read in a row or by index alike.
    void entryFields_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("headers");
        QTest::addColumn<QStringList>("expected");
        const QString date = QStringLiteral("Tue, 3 Oct 2023 08:12:45 KST");
        QTest::newRow("line feeds")
            << QByteArray("Base: x\nVersion: 1\nSize: 30\n1\t/\ta.bin\t10\t" + date.toUtf8() +
                          "\n2\t/Data/Maps\tb.bin\t20\t" + date.toUtf8() + "\n")
            << 3
            << QStringList{"1\\t/\\ta.bin\\t10\\t" + date + " | / | a.bin | 10 | " + date + " | (none) | 5",
                           "2\\t/Data/Maps\\tb.bin\\t20\\t" + date + " | /Data/Maps | b.bin | 20 | " + date +
                               " | (none) | 5"};
        QTest::newRow("carriage returns and line feeds, the last line open")
            << QByteArray("Base: x\r\nVersion: 1\r\nSize: 3\r\n1\t/\ta\t1\tD\r\n2\t/d\tb\t2\tE") << 3
            << QStringList{"1\\t/\\ta\\t1\\tD | / | a | 1 | D | (none) | 5",
                           "2\\t/d\\tb\\t2\\tE | /d | b | 2 | E | (none) | 5"};
        QTest::newRow("carriage returns alone")
            << QByteArray("Base: x\rVersion: 1\rSize: 3\r1\t/\ta\t1\tD\r2\t/d\tb\t2\tE\r") << 3
            << QStringList{"1\\t/\\ta\\t1\\tD | / | a | 1 | D | (none) | 5",
                           "2\\t/d\\tb\\t2\\tE | /d | b | 2 | E | (none) | 5"};
        QTest::newRow("empty lines dropped")
            << QByteArray("Base: x\nVersion: 1\nSize: 3\n\n1\t/\ta\t1\tD\n\r\n\r\n2\t/d\tb\t2\tE\n\n") << 3
            << QStringList{"1\\t/\\ta\\t1\\tD | / | a | 1 | D | (none) | 5",
                           "2\\t/d\\tb\\t2\\tE | /d | b | 2 | E | (none) | 5"};
        QTest::newRow("fields past the content are not read")
            << QByteArray("Base: x\nVersion: 1\nSize: 1\n1\t/\ta\t1\tD\tsha256:ab\tmore\tand more\n") << 3
            << QStringList{"1\\t/\\ta\\t1\\tD\\tsha256:ab\\tmore\\tand more | / | a | 1 | D | sha256:ab | 6"};
        QTest::newRow("short lines")
            << QByteArray("Base: x\nVersion: 1\nSize: 0\n1\t/only\nalone\n3\t/d\tn\t\t\n") << 3
            << QStringList{"1\\t/only | /only | (none) | (none) | (none) | (none) | 2",
                           "alone | (none) | (none) | (none) | (none) | (none) | 1",
                           "3\\t/d\\tn\\t\\t | /d | n | (none) |  | (none) | 5"};
        QTest::newRow("other control bytes stay in their field")
            << bytesOf("Base: x\nVersion: 1\nSize: 1\n1\t/d\x0b\ta\x0c\0b\t1\tD\n") << 3
            << QStringList{
                   "1\\t/d\\x0b\\ta\\x0c\\x00b\\t1\\tD | /d\\x0b | a\\x0c\\x00b | 1 | D | (none) | 5"};
        QTest::newRow("sizes of other forms")
            << QByteArray("Base: x\nVersion: 1\nSize: 7\n1\t/\ta\t1e3\tD\n2\t/\tb\t 7 \tD\n3\t/\tc\t-1\tD\n")
            << 3
            << QStringList{"1\\t/\\ta\\t1e3\\tD | / | a | (none) | D | (none) | 5",
                           "2\\t/\\tb\\t 7 \\tD | / | b | 7 | D | (none) | 5",
                           "3\\t/\\tc\\t-1\\tD | / | c | (none) | D | (none) | 5"};
        QTest::newRow("headers alone") << QByteArray("Base: x\nVersion: 1\nSize: 0") << 3 << QStringList();
        QTest::newRow("fewer headers") << QByteArray("Base: x\r\nVersion: 1") << 2 << QStringList();
    }
    void entryFields()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, headers);
        QFETCH(QStringList, expected);
        const PatchList list = PatchList::parse(text);
        QCOMPARE(list.headerCount(), headers);
        QStringList inARow;
        for (const PatchEntry& entry : list.entries()) {
            inARow.append(described(entry));
        }
        QCOMPARE(inARow, expected);
        QCOMPARE(list.size(), expected.size());
        for (int i = 0; i < list.size(); ++i) {
            const PatchEntry entry = list.entries()[static_cast<std::size_t>(i)];
            QCOMPARE(described(entry), expected[i]);
            QCOMPARE(entry.position, i);
            QCOMPARE(list.position(static_cast<std::size_t>(i)), i);
        }
    }

    // An entry's position is that of the first line equal to it: right for every line of a list
    // long enough that many distinct lines look alike at first, with repeats next to their first
    // copy, far from it, three times over and behind other line ends; and among the entries of a
    // list made of some of them.
    void repeatedLinesKeepTheFirstPosition()
    {
        QByteArrayList lines;
        for (int i = 0; i < 60000; ++i) {
            lines.append("0\t/d" + QByteArray::number(i % 600) + "\tf" + QByteArray::number(i) +
                         ".bin\t1\tTue, 3 Oct 2023 08:12:45 KST");
        }
        lines.insert(101, lines[100]);
        lines.insert(30000, lines[7]);
        lines.insert(45000, lines[7]);
        lines.append(lines[5]);
        // Equal but for one byte more: no repeat.
        lines.append(lines[200] + '\t');
        QByteArray text = "Base: x\r\nVersion: 1\r\nSize: 0\r\n";
        const char* const ends[] = {"\n", "\r\n", "\r"};
        for (int i = 0; i < lines.size(); ++i) {
            text += lines[i] + ends[i % 3];
        }
        QHash<QByteArray, int> firstOf;
        QList<int> expected;
        for (int i = 0; i < lines.size(); ++i) {
            if (!firstOf.contains(lines[i])) {
                firstOf.insert(lines[i], i);
            }
            expected.append(firstOf.value(lines[i]));
        }
        const PatchList list = PatchList::parse(text);
        QList<int> positions;
        QList<int> entryPositions;
        for (int i = 0; i < list.size(); ++i) {
            positions.append(list.position(static_cast<std::size_t>(i)));
            entryPositions.append(list.entries()[static_cast<std::size_t>(i)].position);
        }
        QCOMPARE(positions, expected);
        QCOMPARE(entryPositions, expected);
        QCOMPARE(expected[101], 100);
        QCOMPARE(expected[30000], 7);
        QCOMPARE(expected[45000], 7);

        const int lastRepeat = static_cast<int>(lines.size()) - 2;
        const PatchList some = list.withEntries({45000, 7, 30000, lastRepeat, 5, 101, 200, lastRepeat + 1});
        QStringList someLines;
        QList<int> somePositions;
        for (const PatchEntry& entry : some.entries()) {
            someLines.append(QString::fromUtf8(entry.line));
            somePositions.append(entry.position);
        }
        QCOMPARE(someLines, (QStringList{lines[7], lines[7], lines[7], lines[5], lines[5], lines[100],
                                         lines[200], lines[200] + '\t'}));
        QCOMPARE(somePositions, (QList<int>{0, 0, 0, 3, 3, 5, 6, 7}));
        QCOMPARE(some.headerValue(0), QStringLiteral("x"));
    }

    // Dates read in a row by one ListDates are the clock's, on days the clock changes and on days it
    // does not, in zones that change it at night, at midnight or by half an hour, at the ends of
    // the years a file time holds, with few days and with more than it keeps in mind. Only the
    // times the clock shows once are compared: the others have no one reading.
    void datesInARowAsTheClockReadsThem_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("days");
        QTest::newRow("no change of the clock")
            << QByteArray("UTC") << QStringList{"1970-01-01", "2023-03-26", "2445-12-31"};
        QTest::newRow("ahead of UTC, from the epoch")
            << QByteArray("Asia/Seoul") << QStringList{"1970-01-01", "1988-05-08", "1988-10-09"};
        QTest::newRow("at night") << QByteArray("Europe/Berlin")
                                  << QStringList{"2023-03-26", "2023-10-29", "2024-03-31", "2024-10-27"};
        QTest::newRow("at midnight") << QByteArray("America/Sao_Paulo")
                                     << QStringList{"2018-11-04", "2019-02-16"};
        QTest::newRow("by half an hour")
            << QByteArray("Australia/Lord_Howe") << QStringList{"2023-04-02", "2023-10-01"};
    }
    void datesInARowAsTheClockReadsThem()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, days);
        const ZoneForTest clock(zone);
        // Each day with the days around it, read in turns: runs of one day and runs of many.
        QList<QDate> around;
        for (const QString& day : days) {
            const QDate date = QDate::fromString(day, Qt::ISODate);
            for (const QDate& near : {date.addDays(-1), date, date.addDays(1)}) {
                if (near.year() >= 1970 && near.year() <= 2445) {
                    around.append(near);
                }
            }
        }
        ListDates dates;
        int compared = 0;
        for (int second = 0; second < 86400; second += second < 86400 - 97 ? 97 : 86399 - second) {
            for (const QDate& day : around) {
                // Twice in a row the same day, then the others.
                for (const int at : {second, std::max(0, second - 1)}) {
                    const QByteArray text = wallClockDate(day, at);
                    const std::optional<qint64> expected = listDateSeconds(text);
                    if (expected && !shownOnce(*expected, day, at)) {
                        continue;
                    }
                    QCOMPARE(dates.seconds(text), expected);
                    ++compared;
                }
            }
            if (second == 86399) {
                break;
            }
        }
        QVERIFY(compared > 1000);
        QCOMPARE(dates.seconds("Tue, 3 Okt 2023 08:12:45"), std::nullopt);
        QCOMPARE(dates.seconds("Mon, 1 Jan 2446 00:00:00 KST"), std::nullopt);
    }

    void paths()
    {
        const QString rootEntry = m_entries.filter(QStringLiteral("\t/\t")).first();
        QCOMPARE(run({rootEntry}), DownloadResult::success);
        const QStringList first = rootEntry.split(QLatin1Char('\t'));
        QCOMPARE(readAll(m_root + QLatin1Char('/') + first[2]),
                 readAll(m_source.path() + QLatin1Char('/') + first[2]));
        QCOMPARE(mtimeOf(m_root + QLatin1Char('/') + first[2]),
                 mtimeOf(m_source.path() + QLatin1Char('/') + first[2]));
        QCOMPARE(QString::fromStdString(fileRequests().front().path),
                 QStringLiteral("/files/game/") + first[2]);
    }

    void emptyList()
    {
        QCOMPARE(run({}), DownloadResult::success);
        QCOMPARE(m_counts, (QList<QPair<int, int>>{{0, 0}}));
    }

    void currentFilesAreNotRequested()
    {
        QCOMPARE(run(m_entries), DownloadResult::success);
        m_services.clearRequests();
        m_counts.clear();
        // One file a second off: only that one goes out again, with its local time.
        const QString moved = m_root + QLatin1Char('/') + m_entries[4].split(QLatin1Char('\t'))[1].mid(1) +
                              QLatin1Char('/') + m_entries[4].split(QLatin1Char('\t'))[2];
        writeFile(moved, "stale", mtimeOf(moved) + 1);
        QCOMPARE(run(m_entries), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 1u);
        // Fetched because it is not the listed file: no condition the server could answer with 304.
        QVERIFY(!fileRequests().front().header("if-modified-since"));
        QCOMPARE(readAll(moved).size(), QFileInfo(m_source.path() + moved.mid(m_root.size())).size());
        QCOMPARE(m_counts.size(), 10);
        QCOMPARE(m_counts.last(), (QPair<int, int>{10, 10}));
    }

    void fileNamedTwiceEndsWithTheLaterEntry()
    {
        // The later entry's copy is in place before the run, but the earlier entry replaces it on
        // the way: the later one must be looked at again, not skipped on what was there before.
        const QStringList fields = m_entries[0].split(QLatin1Char('\t'));
        const QString path =
            m_root + (fields[1] == QLatin1String("/") ? QString() : fields[1]) + QLatin1Char('/') + fields[2];
        const qint64 listTime = formatDateTime(fields[4]).toSecsSinceEpoch();
        QStringList earlier = fields;
        earlier[4] = writeDateTime(QDateTime::fromSecsSinceEpoch(listTime - 3600)) + QStringLiteral("KST");
        writeFile(path, readAll(m_source.path() + path.mid(m_root.size())), listTime);
        QCOMPARE(run({earlier.join(QLatin1Char('\t')), m_entries[0]}), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 2u);
        QCOMPARE(mtimeOf(path), listTime);
    }

    // A path named three times, far apart: the first entry finds the copy current, the second
    // fetches it under its own date, and the third, current before the run, is looked at again
    // after the second and fetched; whatever the number of transfers at once.
    void pathNamedThreeTimes_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one job") << 1;
        QTest::newRow("four jobs") << 4;
    }
    void pathNamedThreeTimes()
    {
        QFETCH(int, jobs);
        const QString rootEntry = m_entries.filter(QStringLiteral("\t/\t")).first();
        const QStringList fields = rootEntry.split(QLatin1Char('\t'));
        const QString path = m_root + QLatin1Char('/') + fields[2];
        const qint64 listTime = formatDateTime(fields[4]).toSecsSinceEpoch();
        QStringList later = fields;
        later[4] = writeDateTime(QDateTime::fromSecsSinceEpoch(listTime + 3600)) + QStringLiteral("KST");
        // The first entry again under another index: a line of its own.
        QStringList again = fields;
        again[0] = QStringLiteral("99");
        writeFile(path, readAll(m_source.path() + QLatin1Char('/') + fields[2]), listTime);
        QStringList others = m_entries;
        others.removeAll(rootEntry);
        m_jobs = jobs;
        QCOMPARE(run(QStringList{rootEntry} + others.mid(0, 4) + QStringList{later.join(QLatin1Char('\t'))} +
                     others.mid(4) + QStringList{again.join(QLatin1Char('\t'))}),
                 DownloadResult::success);
        QStringList fetched;
        for (const sim::RequestRecord& request : fileRequests()) {
            fetched.append(QString::fromStdString(request.path));
        }
        QCOMPARE(fetched.count(QStringLiteral("/files/game/") + fields[2]), 2);
        QCOMPARE(fetched.size(), 11);
        QCOMPARE(mtimeOf(path), listTime);
        QCOMPARE(m_counts.last(), (QPair<int, int>{12, 12}));
    }

    void forceFetchesEverything()
    {
        QCOMPARE(run(m_entries), DownloadResult::success);
        m_services.clearRequests();
        QCOMPARE(run(m_entries, true), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 10u);
        for (const sim::RequestRecord& request : fileRequests()) {
            QVERIFY(!request.header("if-modified-since"));
        }
    }

    void currentTempCopyWaitsForItsMove()
    {
        const QStringList fields = m_entries[1].split(QLatin1Char('\t'));
        const QString relative = fields[1] + QLatin1Char('/') + fields[2];
        const qint64 listTime = formatDateTime(fields[4]).toSecsSinceEpoch();
        const QByteArray listed = readAll(m_source.path() + relative);
        // A copy that arrived on an earlier run and could not be moved yet is not fetched again.
        writeFile(m_root + relative, "outdated", listTime - 60);
        writeFile(m_root + QStringLiteral("/temp") + relative, listed, listTime);
        QCOMPARE(run({m_entries[1]}, false, true), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 0u);
        QCOMPARE(readAll(m_root + relative), QByteArray("outdated"));
        // Saving into the root itself, the temp folder's copy stands for nothing.
        QCOMPARE(run({m_entries[1]}), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 1u);
        QCOMPARE(readAll(m_root + relative), listed);
    }

    void notModifiedIsNoFile()
    {
        // Asked without a condition, a 304 can only be a wrong answer: nothing was written.
        const QStringList fields = m_entries[0].split(QLatin1Char('\t'));
        m_services.faults().setStatus(servedPath(m_entries[0]), 304);
        QCOMPARE(run({m_entries[0]}), DownloadResult::cancel);
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        QVERIFY(m_questions.failures.front().text.contains(QStringLiteral("304")));
        QVERIFY(!QFileInfo::exists(m_root + fields[1] + QLatin1Char('/') + fields[2]));
    }

    // An entry the previous version held under another name is made from that copy, checked by its
    // hash where the list names one; whatever is not as listed is fetched.
    void renamedEntryIsMadeFromTheLocalCopy_data()
    {
        QTest::addColumn<QString>("oldCopy"); // the listed bytes, others of that size, or none
        QTest::addColumn<bool>("hashed");
        QTest::addColumn<int>("requests");
        QTest::newRow("listed bytes") << "listed" << false << 0;
        QTest::newRow("listed bytes, hash checked") << "listed" << true << 0;
        QTest::newRow("other bytes of the same size and date, hash") << "other" << true << 1;
        QTest::newRow("no copy") << "none" << false << 1;
    }
    void renamedEntryIsMadeFromTheLocalCopy()
    {
        QFETCH(QString, oldCopy);
        QFETCH(bool, hashed);
        QFETCH(int, requests);
        // A served file as the update names it; the player holds its content as old.bin.
        QStringList fields = m_entries[1].split(QLatin1Char('\t'));
        const QString relative = fields[1] + QLatin1Char('/') + fields[2];
        const QByteArray served = readAll(m_source.path() + relative);
        const qint64 listTime = formatDateTime(fields[4]).toSecsSinceEpoch();
        if (hashed) {
            fields = fields.mid(0, 5) +
                     QStringList{QString::fromLatin1(crypto::sha256Field(crypto::Sha256::of(served)))};
        }
        if (oldCopy != QLatin1String("none")) {
            writeFile(m_root + fields[1] + QStringLiteral("/old.bin"),
                      oldCopy == QLatin1String("listed") ? served : QByteArray(served.size(), 'x'), listTime);
        }
        m_renamed = {RenamedEntry{0, fields[1] + QStringLiteral("/old.bin"), true}};
        QCOMPARE(run({fields.join(QLatin1Char('\t'))}, false, true), DownloadResult::success);
        QCOMPARE(fileRequests().size(), std::size_t(requests));
        QCOMPARE(readAll(m_root + QStringLiteral("/temp") + relative), served);
        QCOMPARE(mtimeOf(m_root + QStringLiteral("/temp") + relative), listTime);
        // The engine leaves the old name to whoever knows whether the update still names it.
        QCOMPARE(QFileInfo::exists(m_root + fields[1] + QStringLiteral("/old.bin")),
                 oldCopy != QLatin1String("none"));
    }

    void pauseOnTheThirdOfTen()
    {
        m_pauseAfter = 2;
        QCOMPARE(run(m_entries), DownloadResult::cancel);
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("paused")});
        QCOMPARE(fileRequests().size(), 2u);
        QCOMPARE(QDir(m_root).entryList(QDir::Files).size() +
                     QDir(m_root + QStringLiteral("/Data/Maps")).entryList(QDir::Files).size(),
                 2);
        QVERIFY(m_questions.reports.isEmpty());
    }

    void failedFileAsksToGoOn_data()
    {
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<DownloadResult>("result");
        QTest::newRow("continue") << true << DownloadResult::retry;
        QTest::newRow("stop") << false << DownloadResult::cancel;
    }
    void failedFileAsksToGoOn()
    {
        QFETCH(bool, goOn);
        const QStringList fields = m_entries[1].split(QLatin1Char('\t'));
        m_services.faults().setStatus(("/files/game" + fields[1] + "/" + fields[2]).toStdString(), 404);
        m_questions.goOn = goOn;
        QTEST(run(m_entries.mid(0, 4)), "result");
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        const EntryFailure failure = m_questions.failures.first();
        QVERIFY2(failure.text.startsWith(fields[1] + QLatin1Char('/') + fields[2] +
                                         QStringLiteral(": Exception: [404]")),
                 qPrintable(failure.text));
        QCOMPARE(failure.errorNumber, std::nullopt);
        // Entries after the failed one are left alone.
        QCOMPARE(fileRequests().size(), 2u);
    }

    void fileErrorCarriesItsNumber()
    {
        // A folder where the file should go: the rename into place fails with the system's number.
        const QString rootEntry = m_entries.filter(QStringLiteral("\t/\t")).first();
        QDir().mkpath(m_root + QLatin1Char('/') + rootEntry.split(QLatin1Char('\t'))[2] +
                      QStringLiteral("/x"));
        QCOMPARE(run({rootEntry}), DownloadResult::cancel);
        QCOMPARE(m_questions.failures.size(), 1);
        QVERIFY(m_questions.failures.first().errorNumber.has_value());
        QVERIFY2(m_questions.failures.first().text.contains(
                     QStringLiteral("errno = %1").arg(*m_questions.failures.first().errorNumber)),
                 qPrintable(m_questions.failures.first().text));
    }

    void repeatedLastLineEndsFailed()
    {
        QStringList entries = m_entries.mid(0, 3);
        entries.append(entries[1]);
        QCOMPARE(run(entries), DownloadResult::failed);
        QCOMPARE(m_counts.last(), (QPair<int, int>{4, 2}));
    }

    void badEntriesFail_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("four fields") << "0\t/\ta.bin\t10";
        QTest::newRow("parent folder") << "0\t/../outside\ta.bin\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("parent name") << "0\t/\t..\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("absolute folder without slash") << "0\tetc\tpasswd\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("drive letter") << "0\t/C:/Windows\ta.dll\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("empty name") << "0\t/Data\t\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("line break in a name") << "0\t/\ta\rb.bin\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("escape in a name") << "0\t/\t\x1b[2Ja.bin\t10\tTue, 3 Oct 2023 08:12:45 KST";
        QTest::newRow("content hash of another form")
            << "0\t/\ta.bin\t10\tTue, 3 Oct 2023 08:12:45 KST\tsha256:ABCDEF";
        QTest::newRow("NUL in a folder") << QStringLiteral("0\t/Da") + QChar(0) +
                                                QStringLiteral("ta\ta.bin\t10\tTue, 3 Oct 2023 08:12:45 KST");
    }
    void badEntriesFail()
    {
        QFETCH(QString, entry);
        QCOMPARE(run({entry}), DownloadResult::cancel);
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        QVERIFY(!m_questions.failures.first().text.contains(QChar(0x1b)));
        QVERIFY(fileRequests().empty());
        QVERIFY(!QFileInfo::exists(m_target->path() + QStringLiteral("/outside")));
        QVERIFY(!QFileInfo::exists(m_root));
    }

    void nameWithFragmentAndQueryCharacters()
    {
        // "#" and "?" are part of a name, not the start of a fragment or a query.
        const QString name = QStringLiteral("odd #1?x=2 %41.bin");
        writeFile(m_source.path() + QLatin1Char('/') + name, "odd bytes", 1700000000);
        const QString date = writeDateTime(QDateTime::fromSecsSinceEpoch(1700000000)) + QStringLiteral("KST");
        QCOMPARE(run({QStringLiteral("0\t/\t%1\t9\t%2").arg(name, date)}), DownloadResult::success);
        QFile::remove(m_source.path() + QLatin1Char('/') + name);
        QCOMPARE(readAll(m_root + QLatin1Char('/') + name), QByteArray("odd bytes"));
        QCOMPARE(QString::fromStdString(fileRequests().front().path), QStringLiteral("/files/game/") + name);
    }

    void copyOfAnotherSizeIsFetchedAgain_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("date and size") << false;
        QTest::newRow("verified") << true;
    }
    void copyOfAnotherSizeIsFetchedAgain()
    {
        // Cut short after its date was set (a crash, a full disk): the date alone would pass it. A
        // verifying run does not need to hash it to know.
        QFETCH(bool, verify);
        QCOMPARE(run(m_entries), DownloadResult::success);
        const QStringList fields = m_entries[2].split(QLatin1Char('\t'));
        const QString path = m_root + fields[1] + QLatin1Char('/') + fields[2];
        const QByteArray whole = readAll(path);
        writeFile(path, whole.left(whole.size() / 2), mtimeOf(path));
        m_services.clearRequests();
        m_verify = verify;
        qint64 hashTotal = -1;
        m_onVerifyProgress = [&](qint64, qint64 total) { hashTotal = total; };
        QCOMPARE(run(m_entries), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 1u);
        QCOMPARE(readAll(path), whole);
        QCOMPARE(hashTotal, verify ? sourceBytes() - whole.size() : -1);
    }

    // A copy with the listed date and size but other bytes: a verifying run hashes it and fetches
    // it alone, whole, over the copy; otherwise, or when the list names no hashes, the date and
    // size decide as ever.
    void verifyFetchesCopiesOfOtherBytes_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("hashes");
        QTest::addColumn<bool>("inTemp"); // the copies wait in the temp folder
        QTest::addColumn<bool>("damaged");
        QTest::newRow("one byte off") << false << true << false << true;
        QTest::newRow("one byte off, verified") << true << true << false << true;
        QTest::newRow("one byte off, verified, no hashes listed") << true << false << false << true;
        QTest::newRow("whole, verified") << true << true << false << false;
        QTest::newRow("one byte off in the temp folder, verified") << true << true << true << true;
        QTest::newRow("whole in the temp folder, verified") << true << true << true << false;
    }
    void verifyFetchesCopiesOfOtherBytes()
    {
        QFETCH(bool, verify);
        QFETCH(bool, hashes);
        QFETCH(bool, inTemp);
        QFETCH(bool, damaged);
        QStringList entries = m_entries;
        if (!hashes) {
            for (QString& entry : entries) {
                entry = entry.section(QLatin1Char('\t'), 0, 4);
            }
        }
        QCOMPARE(run(entries, false, inTemp), DownloadResult::success);
        const QString relative = relativeOf(m_entries[4]);
        const QString path = m_root + (inTemp ? QStringLiteral("/temp") : QString()) + relative;
        const QByteArray listed = readAll(path);
        if (damaged) {
            QByteArray changed = listed;
            changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
            writeFile(path, changed, mtimeOf(path));
        }
        const QByteArray before = readAll(path);
        m_services.clearRequests();
        m_verify = verify;
        QList<QPair<qint64, qint64>> hashed;
        m_onVerifyProgress = [&](qint64 done, qint64 total) { hashed.append({done, total}); };

        QCOMPARE(run(entries, false, inTemp), DownloadResult::success);
        const bool fetched = verify && hashes && damaged;
        QCOMPARE(fileRequests().size(), fetched ? 1u : 0u);
        if (fetched) {
            const std::vector<sim::RequestRecord> requests = m_services.requestsTo(servedPath(m_entries[4]));
            QCOMPARE(requests.size(), 1u);
            QCOMPARE(requests.front().status, 200);
            QVERIFY(!requests.front().header("if-modified-since"));
        }
        QCOMPARE(readAll(path), fetched ? listed : before);
        QCOMPARE(mtimeOf(path), mtimeOf(m_source.path() + relative));
        if (verify && hashes) {
            // Every file was current, so every byte was hashed: from nothing, forward, to the whole.
            const qint64 all = sourceBytes();
            QCOMPARE(hashed.first(), (QPair<qint64, qint64>{0, all}));
            QCOMPARE(hashed.last(), (QPair<qint64, qint64>{all, all}));
            for (qsizetype i = 1; i < hashed.size(); ++i) {
                QVERIFY(hashed[i].first > hashed[i - 1].first);
            }
        } else {
            QVERIFY(hashed.isEmpty());
        }
    }

    // A file that cannot be read when its turn to be hashed comes (here: gone since the look found it
    // current) is fetched again.
    void unreadableCopyIsFetchedAgain()
    {
        QCOMPARE(run(m_entries), DownloadResult::success);
        const QString path = m_root + relativeOf(m_entries[7]);
        const QByteArray listed = readAll(path);
        m_services.clearRequests();
        m_verify = true;
        // The first report comes before any file is read.
        m_onVerifyProgress = [&](qint64 done, qint64) {
            if (done == 0) {
                QFile::remove(path);
            }
        };
        QCOMPARE(run(m_entries), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 1u);
        QCOMPARE(m_services.requestsTo(servedPath(m_entries[7])).size(), 1u);
        QCOMPARE(readAll(path), listed);
        QVERIFY(m_questions.asked.isEmpty());
    }

    // A pause while a large file is hashed ends the run between two of its blocks, as a pause.
    void pauseWhileHashing()
    {
        // Sparse: a gigabyte that takes no disk and is hashed in about a second.
        const qint64 size = qint64(1) << 30;
        const QString path = m_root + QStringLiteral("/huge.pak");
        QDir().mkpath(m_root);
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(size));
        huge.close();
        const qint64 seconds = 1700000000;
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        const QString entry = QStringLiteral("0\t/\thuge.pak\t%1\t%2KST\t%3")
                                  .arg(size)
                                  .arg(writeDateTime(QDateTime::fromSecsSinceEpoch(seconds)))
                                  .arg(QString::fromLatin1(crypto::sha256Field(crypto::Sha256::of("other"))));
        m_verify = true;
        SyncJob job = jobFor(listOf({entry}));
        const std::shared_ptr<CancelToken> token = job.cancelToken;
        qint64 hashed = -1;
        job.onVerifyProgress = [&](qint64 done, qint64) {
            hashed = done;
            if (done > 0) {
                token->cancel();
            }
        };
        QCOMPARE(test::waitFor(FileSync::startDownload(std::move(job))), DownloadResult::cancel);
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("paused")});
        QVERIFY(fileRequests().empty());
        QVERIFY2(hashed > 0 && hashed < size, qPrintable(QString::number(hashed)));
        QCOMPARE(QFileInfo(path).size(), size);
    }

    void plantedPartialFileLinkIsNotFollowed()
    {
        const QString rootEntry = m_entries.filter(QStringLiteral("\t/\t")).first();
        const QString name = rootEntry.split(QLatin1Char('\t'))[2];
        const QString outside = m_target->path() + QStringLiteral("/outside.txt");
        writeFile(outside, "not yours");
        QDir().mkpath(m_root);
        QVERIFY(QFile::link(outside, m_root + QLatin1Char('/') + name + QStringLiteral(".part")));
        QCOMPARE(run({rootEntry}), DownloadResult::success);
        QCOMPARE(readAll(outside), QByteArray("not yours"));
        QCOMPARE(readAll(m_root + QLatin1Char('/') + name),
                 readAll(m_source.path() + QLatin1Char('/') + name));
        QVERIFY(!QFileInfo(m_root + QLatin1Char('/') + name + QStringLiteral(".part")).isSymLink());
    }

    void plantedNoteLinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("breaks");
        QTest::newRow("whole transfer") << false;
        QTest::newRow("broken off and resumed") << true;
    }
    void plantedNoteLinkIsNotFollowed()
    {
        // The resume note is written like the partial file: never through a link that stands in its
        // place, and a note of its own still lets the next run go on from the bytes kept.
        QFETCH(bool, breaks);
        const BigFile big = bigFile(3 << 20);
        const QString outside = m_target->path() + QStringLiteral("/outside.txt");
        writeFile(outside, "not yours");
        const QString note = big.path + QStringLiteral(".part.note");
        QDir().mkpath(m_root);
        QVERIFY(QFile::link(outside, note));
        m_retryAfter = {};
        if (breaks) {
            m_services.faults().setDropAfter(big.served, big.bytes.size() / 2, 1);
        }
        QCOMPARE(runBig(big), breaks ? DownloadResult::cancel : DownloadResult::success);
        QCOMPARE(readAll(outside), QByteArray("not yours"));
        if (breaks) {
            QVERIFY(!QFileInfo(note).isSymLink());
            QVERIFY(readAll(note).startsWith("velk partial 1\n"));
            const qint64 kept = QFileInfo(big.path + QStringLiteral(".part")).size();
            m_services.clearRequests();
            QCOMPARE(runBig(big), DownloadResult::success);
            QCOMPARE(fileRequests().front().header("range"),
                     std::optional<std::string>("bytes=" + std::to_string(kept) + "-"));
        }
        QCOMPARE(readAll(big.path), big.bytes);
        QVERIFY(!QFileInfo::exists(note) && !QFileInfo(note).isSymLink());
    }

    void partialsOfCurrentFilesGo_data()
    {
        QTest::addColumn<bool>("useTemp");
        QTest::addColumn<bool>("listedLikeAPartial");
        QTest::newRow("beside the file") << false << false;
        QTest::newRow("in the temp folder") << true << false;
        QTest::newRow("a listed file named like a partial stays") << false << true;
    }
    void partialsOfCurrentFilesGo()
    {
        // A run that was killed left a partial file and its note beside files that are current now:
        // the next run, which has nothing to fetch, takes them away, and only them.
        QFETCH(bool, useTemp);
        QFETCH(bool, listedLikeAPartial);
        QStringList entries = m_entries.mid(0, 4);
        QCOMPARE(run(entries, false, useTemp), DownloadResult::success);
        const QString folder = m_root + (useTemp ? QStringLiteral("/temp") : QString());
        const QString current = folder + relativeOf(entries[1]);
        const QString other = folder + relativeOf(entries[2]);
        writeFile(current + QStringLiteral(".part"), QByteArray(2 << 20, 'p'));
        writeFile(current + QStringLiteral(".part.note"), "velk partial 1\nhttp://x/y\n\"tag\"\n");
        // Not a partial of a listed file: none of the run's business.
        writeFile(folder + QStringLiteral("/Data/Maps/gone.bin.part"), "kept");
        if (listedLikeAPartial) {
            // The list names a file that a partial file's name would have.
            QStringList fields = entries[2].split(QLatin1Char('\t'));
            const QString named = folder + relativeOf(entries[1]) + QStringLiteral(".part");
            writeFile(named, "a game file", formatDateTime(fields[4]).toSecsSinceEpoch());
            fields[1] = QFileInfo(named).path().mid(folder.size());
            fields[2] = QFileInfo(named).fileName();
            fields[3] = QStringLiteral("11");
            entries.append(fields.join(QLatin1Char('\t')).section(QLatin1Char('\t'), 0, 4));
        }
        m_services.clearRequests();
        QCOMPARE(run(entries, false, useTemp), DownloadResult::success);
        QVERIFY(fileRequests().empty());
        QCOMPARE(QFileInfo::exists(current + QStringLiteral(".part")), listedLikeAPartial);
        QVERIFY(!QFileInfo::exists(current + QStringLiteral(".part.note")));
        QCOMPARE(readAll(folder + QStringLiteral("/Data/Maps/gone.bin.part")), QByteArray("kept"));
        QCOMPARE(readAll(current), readAll(m_source.path() + relativeOf(entries[1])));
        QCOMPARE(readAll(other), readAll(m_source.path() + relativeOf(entries[2])));
    }

    void longNamesInstall_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("breaks");
        const auto ascii = [](int bytes) {
            return QString(bytes - 4, QLatin1Char('n')) + QStringLiteral(".pak");
        };
        // 85 letters of three bytes each.
        const QString korean = QString(85, QChar(0xB9F5));
        QCOMPARE(korean.toUtf8().size(), 255);
        QTest::newRow("245 bytes, resumed") << ascii(245) << (3 << 20) << true;
        QTest::newRow("246 bytes, resumed") << ascii(246) << (3 << 20) << true;
        QTest::newRow("250 bytes, resumed") << ascii(250) << (3 << 20) << true;
        QTest::newRow("251 bytes") << ascii(251) << 5000 << false;
        QTest::newRow("255 bytes") << ascii(255) << 5000 << false;
        QTest::newRow("255 bytes, resumed") << ascii(255) << (3 << 20) << true;
        QTest::newRow("255 bytes of Hangul, resumed") << korean << (3 << 20) << true;
    }
    void longNamesInstall()
    {
        // Every name the file system takes installs, and a large file's bytes kept from a broken
        // transfer are continued, whatever room its name leaves for the partial file's.
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(bool, breaks);
        const BigFile big = bigFile(size, true, name);
        m_retryAfter = {std::chrono::milliseconds(10)};
        if (breaks) {
            m_services.faults().setDropAfter(big.served, size / 2, 1);
        }
        QCOMPARE(runBig(big), DownloadResult::success);
        QCOMPARE(readAll(big.path), big.bytes);
        QCOMPARE(mtimeOf(big.path), big.seconds);
        const std::vector<sim::RequestRecord> requests = fileRequests();
        QCOMPARE(requests.size(), breaks ? 2u : 1u);
        if (breaks) {
            QCOMPARE(requests[1].header("range"),
                     std::optional<std::string>("bytes=" + std::to_string(requests[0].bodyBytes) + "-"));
        }
        QCOMPARE(QDir(m_root).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    void oneUpdateOfAFolderAtATime_data()
    {
        QTest::addColumn<bool>("callerHolds");
        QTest::newRow("while another run transfers") << false;
        QTest::newRow("while the caller of a run holds the lock after it") << true;
    }
    void oneUpdateOfAFolderAtATime()
    {
        // A second run on the same folder does not wait and touches nothing: it ends `busy` at once,
        // and the first one ends as it would have alone.
        QFETCH(bool, callerHolds);
        std::shared_ptr<RootLock> held;
        if (callerHolds) {
            held = RootLock::take(m_root);
            QVERIFY(held);
            SyncJob first = jobFor(listOf(m_entries));
            first.rootLock = held;
            QCOMPARE(test::waitFor(FileSync::startDownload(std::move(first))), DownloadResult::success);
        } else {
            m_services.faults().setSlowBodies(sim::SlowBodies{20000, {}});
        }
        std::optional<QCoro::Task<DownloadResult>> first;
        if (!callerHolds) {
            first.emplace(FileSync::startDownload(jobFor(listOf(m_entries))));
            QVERIFY(QTest::qWaitFor([&] { return !fileRequests().empty(); }, 5000));
        }
        const std::size_t requestsBefore = fileRequests().size();
        if (callerHolds) {
            // A file the caller has in hand: a run that went ahead would fetch it over.
            writeFile(m_root + relativeOf(m_entries[9]), "mine", 1000);
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(m_entries, true), DownloadResult::busy);
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(m_questions.asked.isEmpty());
        if (callerHolds) {
            QCOMPARE(fileRequests().size(), requestsBefore);
            QCOMPARE(readAll(m_root + relativeOf(m_entries[9])), QByteArray("mine"));
            held.reset();
        } else {
            QCOMPARE(test::waitFor(std::move(*first)), DownloadResult::success);
            // Each file once: the second run asked for none.
            QCOMPARE(int(fileRequests().size()), m_entries.size());
        }
        // Once nobody holds it, the folder is free; the lock leaves nothing in it.
        m_services.faults().clear();
        QCOMPARE(run(m_entries), DownloadResult::success);
        assertNoPartialFiles();
        QStringList names;
        QDirIterator files(m_root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            names.append(files.next().mid(m_root.size()));
        }
        names.sort();
        QStringList expected{QStringLiteral("/Data"), QStringLiteral("/Data/Maps")};
        for (const QString& entry : m_entries) {
            expected.append(relativeOf(entry));
        }
        expected.sort();
        QCOMPARE(names, expected);
    }

    void folderLinkOutOfTheRootFails_data()
    {
        QTest::addColumn<bool>("useTemp");
        QTest::newRow("into the root") << false;
        QTest::newRow("into the temp folder") << true;
    }
    void folderLinkOutOfTheRootFails()
    {
        QFETCH(bool, useTemp);
        const QString outside = m_target->path() + QStringLiteral("/elsewhere");
        QDir().mkpath(outside);
        const QString linked =
            m_root + (useTemp ? QStringLiteral("/temp") : QString()) + QStringLiteral("/Data");
        QDir().mkpath(QFileInfo(linked).path());
        QVERIFY(QFile::link(outside, linked));
        const QString entry = m_entries.filter(QStringLiteral("\t/Data/Maps\t")).first();
        QCOMPARE(run({entry}, false, useTemp), DownloadResult::cancel);
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        QVERIFY(fileRequests().empty());
        QVERIFY(QDir(outside).isEmpty());
        QVERIFY(m_questions.failures.first().text.startsWith(QStringLiteral("/Data/Maps/")));
    }

    // A date the engine cannot set on the file fails its entry before anything is fetched, whether
    // or not a copy is there to compare: fetched, the file would never read back as current.
    void unreadableDate_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("withCopy");
        const QString notADate = QStringLiteral("the patch list gives no date of its form");
        const QString outside =
            QStringLiteral("the patch list gives a date outside the years a file time holds");
        for (const bool withCopy : {false, true}) {
            const char* copy = withCopy ? ", a copy there" : ", nothing there";
            QTest::addRow("not a date%s", copy) << "yesterday" << notADate << withCopy;
            QTest::addRow("year 0%s", copy) << "Mon, 1 Jan 0000 00:00:00 KST" << outside << withCopy;
            QTest::addRow("year 1969%s", copy) << "Wed, 31 Dec 1969 12:00:00 KST" << outside << withCopy;
            QTest::addRow("year 2446%s", copy) << "Mon, 1 Jan 2446 00:00:00 KST" << outside << withCopy;
        }
    }
    void unreadableDate()
    {
        QFETCH(QString, date);
        QFETCH(QString, why);
        QFETCH(bool, withCopy);
        QStringList fields = m_entries.filter(QStringLiteral("\t/\t")).first().split(QLatin1Char('\t'));
        fields[4] = date;
        const QString path = m_root + QLatin1Char('/') + fields[2];
        if (withCopy) {
            writeFile(path, "the copy", 1700000000);
        }
        QCOMPARE(run({fields.join(QLatin1Char('\t'))}), DownloadResult::cancel);
        QVERIFY(fileRequests().empty());
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        const QString failure = m_questions.failures.first().text;
        QVERIFY2(failure.startsWith(QLatin1Char('/') + fields[2] + QStringLiteral(": ") + why),
                 qPrintable(failure));
        QVERIFY2(failure.endsWith(date), qPrintable(failure));
        QCOMPARE(QFileInfo::exists(path), withCopy);
        if (withCopy) {
            QCOMPARE(readAll(path), QByteArray("the copy"));
        }
        QVERIFY(m_questions.reports.isEmpty());
    }

    // The first hours of 1970 east of UTC come before the epoch: refused there, by the reader and
    // by the entry alike, and the first second from the epoch on is taken.
    void dateAtTheEpoch_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a second before") << "Thu, 1 Jan 1970 08:59:59 KST" << false;
        QTest::newRow("the epoch") << "Thu, 1 Jan 1970 09:00:00 KST" << true;
    }
    void dateAtTheEpoch()
    {
        QFETCH(QString, date);
        QFETCH(bool, taken);
        const QByteArray zone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Asia/Seoul");
        tzset();
        const std::optional<qint64> seconds = listDateSeconds(date.toUtf8());
        const PatchList list = listOf({QStringLiteral("0\t/\ta.bin\t1\t") + date});
        const bool problem = list.entries().front().problem().has_value();
        if (hadZone) {
            qputenv("TZ", zone);
        } else {
            qunsetenv("TZ");
        }
        tzset();
        QCOMPARE(seconds, taken ? std::optional<qint64>(0) : std::nullopt);
        QCOMPARE(problem, !taken);
    }

    void thousandsOfCurrentEntries()
    {
        // Every entry current: nothing goes out, and the run stays quick however long the list.
        QStringList entries;
        const QString date = writeDateTime(QDateTime::fromSecsSinceEpoch(1700000000)) + QStringLiteral("KST");
        // Enough entries for the look at them to be shared between threads, spread over the folders
        // round-robin as no folder-sorted list would be.
        for (int i = 0; i < 5000; ++i) {
            const QString folder = QStringLiteral("/d%1").arg(i % 50);
            const QString name = QStringLiteral("f%1").arg(i);
            writeFile(m_root + folder + QLatin1Char('/') + name, "x", 1700000000);
            entries.append(QStringLiteral("%1\t%2\t%3\t1\t%4").arg(i).arg(folder, name, date));
        }
        QCOMPARE(run(entries), DownloadResult::success);
        QVERIFY(fileRequests().empty());
        QCOMPARE(m_counts.size(), 5000);
        QCOMPARE(m_counts.last(), (QPair<int, int>{5000, 5000}));
    }

    // A look at a long list spread over the folders round-robin, a name in every folder with a date
    // of its own: only the entries whose own file is not as listed go out, whatever stands under the
    // same name elsewhere; a copy waiting in the temp folder counts where the run saves there alone.
    void currentEntriesAcrossFolders_data()
    {
        QTest::addColumn<bool>("useTemp");
        QTest::newRow("in place") << false;
        QTest::newRow("saved into temp") << true;
    }
    void currentEntriesAcrossFolders()
    {
        QFETCH(bool, useTemp);
        enum class Local { listed, missing, stale, otherSize, inTempOnly };
        // Enough entries for the look to be shared between threads.
        constexpr int kEntries = 4800;
        constexpr int kFolders = 40;
        const auto localOf = [](int i) {
            return i % 97 == 3    ? Local::missing
                   : i % 89 == 5  ? Local::stale
                   : i % 83 == 7  ? Local::otherSize
                   : i % 79 == 11 ? Local::inTempOnly
                                  : Local::listed;
        };
        QTemporaryDir source;
        QStringList entries;
        QSet<QString> expected;
        for (int i = 0; i < kEntries; ++i) {
            const QString folder =
                i % kFolders == 0 ? QStringLiteral("/") : QStringLiteral("/d%1").arg(i % kFolders);
            const QString relative = (folder == QLatin1String("/") ? QString() : folder) +
                                     QStringLiteral("/same%1.bin").arg(i / kFolders);
            const QByteArray bytes = QByteArray::number(i);
            const qint64 time = 1700000000 + i;
            writeFile(source.path() + relative, bytes, time);
            entries.append(QStringLiteral("%1\t%2\tsame%3.bin\t%4\t%5KST")
                               .arg(i)
                               .arg(folder)
                               .arg(i / kFolders)
                               .arg(bytes.size())
                               .arg(writeDateTime(QDateTime::fromSecsSinceEpoch(time))));
            // Copies that wait in the temp folder stand beside ones in place.
            const QString local = (useTemp && i % 2 ? m_root + QStringLiteral("/temp") : m_root) + relative;
            switch (localOf(i)) {
            case Local::listed:
                writeFile(local, bytes, time);
                break;
            case Local::missing:
                break;
            case Local::stale:
                writeFile(local, bytes, time - 1);
                break;
            case Local::otherSize:
                writeFile(local, bytes + "!", time);
                break;
            case Local::inTempOnly:
                writeFile(m_root + QStringLiteral("/temp") + relative, bytes, time);
                break;
            }
            if (localOf(i) != Local::listed && !(useTemp && localOf(i) == Local::inTempOnly)) {
                expected.insert(QStringLiteral("/files/spread") + relative);
            }
        }
        m_services.addTree("spread", source.path().toStdString());
        SyncJob job = jobFor(listOf(entries), false, useTemp);
        job.baseAddress = QString::fromStdString(m_services.treeUrl("spread"));
        QCOMPARE(test::waitFor(FileSync::startDownload(std::move(job))), DownloadResult::success);
        QSet<QString> requested;
        for (const sim::RequestRecord& request : fileRequests()) {
            requested.insert(QString::fromStdString(request.path));
        }
        QCOMPARE(requested, expected);
        QCOMPARE(fileRequests().size(), std::size_t(expected.size()));
        const QString saved = useTemp ? m_root + QStringLiteral("/temp") : m_root;
        for (const QString& path : expected) {
            const QString relative = path.mid(QStringLiteral("/files/spread").size());
            QCOMPARE(readAll(saved + relative), readAll(source.path() + relative));
            QCOMPARE(mtimeOf(saved + relative), mtimeOf(source.path() + relative));
        }
        QCOMPARE(m_counts.last(), (QPair<int, int>{kEntries, kEntries}));
    }

    void severalJobsEndAsOneByOne_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one job") << 1;
        QTest::newRow("four jobs") << 4;
        QTest::newRow("eight jobs") << 8;
    }
    void severalJobsEndAsOneByOne()
    {
        // The same files with the same dates, and the count going forward one entry at a time
        // whatever order the transfers end in.
        QFETCH(int, jobs);
        m_jobs = jobs;
        QCOMPARE(run(m_entries), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 10u);
        for (const QString& line : m_entries) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            const QString relative =
                (fields[1] == QLatin1String("/") ? QString() : fields[1]) + QLatin1Char('/') + fields[2];
            QCOMPARE(readAll(m_root + relative), readAll(m_source.path() + relative));
            QCOMPARE(mtimeOf(m_root + relative), mtimeOf(m_source.path() + relative));
        }
        QCOMPARE(m_counts.size(), 10);
        for (int i = 0; i < m_counts.size(); ++i) {
            QCOMPARE(m_counts[i], (QPair<int, int>{10, i + 1}));
        }
    }

    void severalJobsOverlap()
    {
        // Eight answers that each take 400 ms: one after the other they take 3.2 s, four at a time
        // 0.8 s. The bound leaves room for a busy machine and still fails a run that does not overlap.
        for (int i = 0; i < 8; ++i) {
            m_services.faults().setAnswerDelay(servedPath(m_entries[i]), std::chrono::milliseconds(400));
        }
        m_jobs = 4;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(m_entries.mid(0, 8)), DownloadResult::success);
        QVERIFY2(clock.elapsed() < 2400, qPrintable(QString::number(clock.elapsed())));
    }

    void severalJobsOverManyFiles()
    {
        // Hundreds of transfers eight at a time, a path named twice among them (the later entry
        // waits for the earlier one's transfer and ends in place), and the progress's run figures.
        QTemporaryDir source;
        QStringList entries;
        for (int i = 0; i < 600; ++i) {
            const QString relative = QStringLiteral("/d%1/f%2.bin").arg(i % 7).arg(i);
            writeFile(source.path() + relative, QByteArray(100 + i % 50, char('a' + i % 26)), 1700000000 + i);
        }
        m_services.addTree("many", source.path().toStdString());
        const QString list = QString::fromStdString(
            sim::makePatchList(source.path().toStdString(), m_services.treeUrl("many")));
        entries = list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(3);
        QStringList twice = entries[10].split(QLatin1Char('\t'));
        const qint64 listTime = formatDateTime(twice[4]).toSecsSinceEpoch();
        twice[4] = writeDateTime(QDateTime::fromSecsSinceEpoch(listTime - 3600)) + QStringLiteral("KST");
        entries.insert(9, twice.join(QLatin1Char('\t')));
        m_jobs = 8;
        qint64 lastReceived = 0;
        qint64 lastLeft = std::numeric_limits<qint64>::max();
        bool forward = true;
        m_onProgress = [&](const FileProgress& progress) {
            forward = forward && progress.runReceived >= lastReceived && progress.runLeft <= lastLeft &&
                      progress.runLeft >= 0;
            lastReceived = progress.runReceived;
            lastLeft = progress.runLeft;
        };
        const PatchList patchList =
            PatchList::parse(("Base: x\nVersion: 1\nTotal: 0\n" + entries.join(QLatin1Char('\n'))).toUtf8());
        SyncJob job = jobFor(patchList);
        job.baseAddress = QString::fromStdString(m_services.treeUrl("many"));
        QCOMPARE(test::waitFor(FileSync::startDownload(std::move(job))), DownloadResult::success);
        QVERIFY(forward);
        qint64 bytes = 0;
        for (int i = 0; i < 600; ++i) {
            const QString relative = QStringLiteral("/d%1/f%2.bin").arg(i % 7).arg(i);
            QCOMPARE(readAll(m_root + relative), readAll(source.path() + relative));
            bytes += 100 + i % 50;
        }
        QCOMPARE(mtimeOf(m_root + twice[1] + QLatin1Char('/') + twice[2]), listTime);
        QCOMPARE(lastReceived,
                 bytes + QFileInfo(source.path() + twice[1] + QLatin1Char('/') + twice[2]).size());
        QCOMPARE(lastLeft, 0);
        QCOMPARE(m_counts.last(), (QPair<int, int>{601, 601}));
    }

    void pauseWithSeveralJobs()
    {
        // Transfers in flight when the pause comes end there: one question, and no partial file
        // stands where a good copy was or should be.
        m_jobs = 4;
        m_services.faults().setAnswerDelay(servedPath(m_entries[5]), std::chrono::milliseconds(300));
        m_pauseAfter = 3;
        QCOMPARE(run(m_entries), DownloadResult::cancel);
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("paused")});
        QVERIFY(m_questions.reports.isEmpty());
        assertNoPartialFiles();
        std::set<std::string> kept;
        std::set<std::string> missing;
        for (const QString& entry : m_entries) {
            const std::string served = servedPath(entry);
            const QString local =
                m_root + QString::fromStdString(served.substr(std::string("/files/game").size()));
            (QFileInfo::exists(local) ? kept : missing).insert(served);
        }
        QVERIFY(kept.size() >= 3);
        // The next run goes on with what is missing: every missing file, none of the kept ones.
        // Files, not requests: a transfer the pause broke off may reach the services only after
        // the first run has ended, and so stand among the next run's requests as well.
        m_services.clearRequests();
        m_questions = ScriptedQuestions{};
        m_counts.clear();
        QCOMPARE(run(m_entries), DownloadResult::success);
        std::set<std::string> asked;
        for (const sim::RequestRecord& request : fileRequests()) {
            asked.insert(request.path);
        }
        QVERIFY(asked == missing);
        QCOMPARE(m_counts.last(), (QPair<int, int>{10, 10}));
    }

    void failureWithSeveralJobsAsksOnce_data()
    {
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<DownloadResult>("result");
        QTest::newRow("continue") << true << DownloadResult::retry;
        QTest::newRow("stop") << false << DownloadResult::cancel;
    }
    void failureWithSeveralJobsAsksOnce()
    {
        QFETCH(bool, goOn);
        m_jobs = 4;
        for (int i : {1, 2}) {
            m_services.faults().setStatus(servedPath(m_entries[i]), 404);
        }
        m_questions.goOn = goOn;
        QTEST(run(m_entries), "result");
        // About the first failed entry in the list's order, once.
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        QVERIFY(m_questions.failures.first().text.contains(m_entries[1].split(QLatin1Char('\t'))[2]));
        QCOMPARE(m_counts, (QList<QPair<int, int>>{{10, 1}}));
        assertNoPartialFiles();
    }

    void passingFailuresAreTriedAgain_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("requests");
        QTest::newRow("503") << "503" << 3;
        QTest::newRow("500") << "500" << 3;
        QTest::newRow("dropped connection") << "drop" << 3;
        QTest::newRow("404") << "404" << 1;
        QTest::newRow("403") << "403" << 1;
    }
    void passingFailuresAreTriedAgain()
    {
        QFETCH(QString, fault);
        QFETCH(int, requests);
        const std::string path = servedPath(m_entries[0]);
        if (fault == QLatin1String("drop")) {
            m_services.faults().setDropAfter(path, 100);
        } else {
            m_services.faults().setStatus(path, fault.toInt());
        }
        m_retryAfter = {std::chrono::milliseconds(10), std::chrono::milliseconds(30)};
        QCOMPARE(run({m_entries[0]}), DownloadResult::cancel);
        // Counted for this path alone: a transfer the test before stopped may still reach the services.
        QCOMPARE(int(m_services.requestsTo(path).size()), requests);
        // Only then the question, once.
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        assertNoPartialFiles();
    }

    void triesAgainAfterOneAndThreeSeconds()
    {
        m_services.faults().setStatus(servedPath(m_entries[0]), 503);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run({m_entries[0]}), DownloadResult::cancel);
        QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_services.requestsTo(servedPath(m_entries[0])).size(), 3u);
    }

    void pauseDuringTheWaitBeforeAnotherAttempt()
    {
        m_services.faults().setStatus(servedPath(m_entries[0]), 503);
        SyncJob job = jobFor(listOf({m_entries[0]}));
        QTimer::singleShot(300, job.cancelToken.get(), &CancelToken::cancel);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(test::waitFor(FileSync::startDownload(std::move(job))), DownloadResult::cancel);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("paused")});
        QCOMPARE(m_services.requestsTo(servedPath(m_entries[0])).size(), 1u);
    }

    void brokenLargeFileGoesOnFromItsBytes_data()
    {
        QTest::addColumn<bool>("honoursRange");
        QTest::newRow("server answers ranges") << true;
        QTest::newRow("server ignores ranges") << false;
    }
    void brokenLargeFileGoesOnFromItsBytes()
    {
        // Broken at half the file: the next attempt asks only for the rest, against the bytes' tag,
        // and the file is whole to the byte; a server that ignores the range sends it all again.
        QFETCH(bool, honoursRange);
        const BigFile big = bigFile(3 << 20);
        m_services.faults().setDropAfter(big.served, big.bytes.size() / 2, 1);
        m_services.faults().setIgnoreRange(big.served, !honoursRange);
        m_retryAfter = {std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
        qint64 resumedLeft = -1;
        m_onProgress = [&](const FileProgress& progress) {
            if (resumedLeft < 0 && progress.received > big.bytes.size() / 2) {
                resumedLeft = progress.runLeft;
            }
        };
        QCOMPARE(runBig(big), DownloadResult::success);
        const std::vector<sim::RequestRecord> requests = fileRequests();
        QCOMPARE(requests.size(), 2u);
        QVERIFY(!requests[0].header("range"));
        QCOMPARE(requests[1].header("range"),
                 std::optional<std::string>("bytes=" + std::to_string(requests[0].bodyBytes) + "-"));
        QVERIFY(requests[1].header("if-range"));
        QCOMPARE(requests[1].status, honoursRange ? 206 : 200);
        QCOMPARE(qint64(requests[1].bodyBytes),
                 honoursRange ? big.bytes.size() - qint64(requests[0].bodyBytes) : big.bytes.size());
        QCOMPARE(readAll(big.path), big.bytes);
        QCOMPARE(mtimeOf(big.path), big.seconds);
        QVERIFY(!QFileInfo::exists(big.path + QStringLiteral(".part")));
        QVERIFY(!QFileInfo::exists(big.path + QStringLiteral(".part.note")));
        // The time left counts the bytes kept as fetched.
        QVERIFY(resumedLeft >= 0 && resumedLeft < big.bytes.size() / 2);
    }

    void largeFileChangedBetweenAttemptsIsNotSpliced()
    {
        // Every attempt of a first run breaks, and the bytes so far stay beside the target; the
        // file changes on the server before the next run: its tag no longer matches, the server
        // sends the new file whole, and nothing of the old bytes ends up in it.
        BigFile big = bigFile(2 << 20, false);
        m_services.faults().setDropAfter(big.served, big.bytes.size() / 2);
        m_retryAfter = {};
        QCOMPARE(runBig(big), DownloadResult::cancel);
        QVERIFY(QFileInfo(big.path + QStringLiteral(".part")).size() >= DownloadSink::kKeepFrom);
        QVERIFY(!QFileInfo::exists(big.path));
        m_services.faults().setDropAfter(big.served, std::nullopt);
        m_services.clearRequests();
        QByteArray changed = big.bytes;
        std::reverse(changed.begin(), changed.end());
        writeFile(big.source, changed, big.seconds + 60);
        QCOMPARE(runBig(big), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 1u);
        QVERIFY(fileRequests().front().header("if-range"));
        QCOMPARE(fileRequests().front().status, 200);
        QCOMPARE(readAll(big.path), changed);
    }

    void pausedLargeFileIsKeptBesideItsTarget()
    {
        // The player pauses half-way: the previous copy stays in place, the bytes so far beside it,
        // and the next run continues from them.
        const BigFile big = bigFile(3 << 20);
        writeFile(big.path, "previous copy", big.seconds - 3600);
        m_services.faults().setSlowBodies(sim::SlowBodies{4 << 20, {}});
        std::shared_ptr<CancelToken> token;
        m_onProgress = [&](const FileProgress& progress) {
            if (token && progress.received >= big.bytes.size() / 2) {
                token->cancel();
            }
        };
        SyncJob job = jobFor(listOf({big.entry}));
        job.baseAddress = big.base;
        token = job.cancelToken;
        QCOMPARE(test::waitFor(FileSync::startDownload(std::move(job))), DownloadResult::cancel);
        QCOMPARE(readAll(big.path), QByteArray("previous copy"));
        const qint64 kept = QFileInfo(big.path + QStringLiteral(".part")).size();
        QVERIFY(kept >= big.bytes.size() / 2 && kept < big.bytes.size());
        m_services.clearRequests();
        m_onProgress = {};
        QCOMPARE(runBig(big), DownloadResult::success);
        QCOMPARE(fileRequests().size(), 1u);
        QCOMPARE(fileRequests().front().header("range"),
                 std::optional<std::string>("bytes=" + std::to_string(kept) + "-"));
        QCOMPARE(readAll(big.path), big.bytes);
    }

    void contentHashDecides_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("damaged");
        // Small bodies are hashed as they are written, large ones on the writer's thread.
        QTest::newRow("small, as listed") << 5000 << false;
        QTest::newRow("small, one byte off") << 5000 << true;
        QTest::newRow("large, as listed") << (9 << 20) << false;
        QTest::newRow("large, one byte off") << (9 << 20) << true;
    }
    void contentHashDecides()
    {
        QFETCH(int, size);
        QFETCH(bool, damaged);
        BigFile big = bigFile(size);
        writeFile(big.path, "previous copy", big.seconds - 3600);
        if (damaged) {
            // The list names other bytes than the server sends: one byte differs in the middle.
            QByteArray listed = big.bytes;
            listed[size / 2] = char(listed[size / 2] ^ 1);
            big.entry = big.entry.section(QLatin1Char('\t'), 0, 4) + QLatin1Char('\t') +
                        QString::fromLatin1(crypto::sha256Field(crypto::Sha256::of(listed)));
        }
        QCOMPARE(runBig(big), damaged ? DownloadResult::cancel : DownloadResult::success);
        QCOMPARE(readAll(big.path), damaged ? QByteArray("previous copy") : big.bytes);
        QVERIFY(!QFileInfo::exists(big.path + QStringLiteral(".part")));
        QVERIFY(!QFileInfo::exists(big.path + QStringLiteral(".part.note")));
        if (damaged) {
            QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
            QVERIFY(m_questions.failures.first().contentMismatch);
            QVERIFY2(m_questions.failures.first().text.contains(QStringLiteral("[hash]")),
                     qPrintable(m_questions.failures.first().text));
            // Not a failure on the way: asked once, not tried again.
            QCOMPARE(fileRequests().size(), 1u);
        }
    }

    void bodyBeyondTheListedSizeIsRefused_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("claimed"); // the length the server announces; -1: none, no end
        QTest::addColumn<bool>("resumed");
        QTest::newRow("small file without end") << 1000 << qint64(-1) << false;
        QTest::newRow("small file announced at 300 MB") << 1000 << qint64(300'000'000) << false;
        QTest::newRow("large file without end") << (3 << 20) << qint64(-1) << false;
        QTest::newRow("large file announced one byte longer") << (3 << 20) << qint64((3 << 20) + 1) << false;
        QTest::newRow("resumed without end") << (3 << 20) << qint64(-1) << true;
        QTest::newRow("resumed of a total one byte longer") << (3 << 20) << qint64((3 << 20) + 1) << true;
        // The rest is long enough to be written by a thread of its own while it arrives.
        QTest::newRow("resumed on the writer's thread without end") << (18 << 20) << qint64(-1) << true;
    }
    void bodyBeyondTheListedSizeIsRefused()
    {
        // A server that sends more than the list's size stops the transfer there, or before the
        // body when it announces so: the previous copy stays and nothing of the body is left.
        QFETCH(int, size);
        QFETCH(qint64, claimed);
        QFETCH(bool, resumed);
        BigFile big = bigFile(size);
        writeFile(big.path, "previous copy", big.seconds - 3600);
        m_retryAfter = {};
        if (resumed) {
            m_services.faults().setDropAfter(big.served, size / 2, 1);
            QCOMPARE(runBig(big), DownloadResult::cancel);
            QVERIFY(QFileInfo(big.path + QStringLiteral(".part")).size() >= DownloadSink::kKeepFrom);
            m_services.clearRequests();
            m_questions = ScriptedQuestions{};
        }
        m_services.faults().setOversizeBody(
            big.served,
            sim::OversizeBody{claimed < 0 ? std::nullopt : std::optional<std::uint64_t>(claimed)});
        // The bytes of the file taken, as far as the progress tells (it does while the length is known).
        qint64 taken = -1;
        m_onProgress = [&](const FileProgress& progress) { taken = std::max(taken, progress.received); };
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runBig(big), DownloadResult::cancel);
        if (claimed >= 0) {
            QCOMPARE(taken, qint64(-1));
        } else {
            QVERIFY2(taken <= size, qPrintable(QString::number(taken)));
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_questions.asked, QStringList{QStringLiteral("go on?")});
        QVERIFY2(m_questions.failures.first().text.contains(QStringLiteral("[size]")),
                 qPrintable(m_questions.failures.first().text));
        QCOMPARE(readAll(big.path), QByteArray("previous copy"));
        QVERIFY(!QFileInfo::exists(big.path + QStringLiteral(".part")));
        QVERIFY(!QFileInfo::exists(big.path + QStringLiteral(".part.note")));
        // Not worth another attempt; and what the server got out before the connection closed is
        // what the sockets between hold, not the body it offered.
        const std::vector<sim::RequestRecord> requests = fileRequests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests.front().status, resumed ? 206 : 200);
        QVERIFY2(requests.front().bodyBytes < std::uint64_t(size) + (32 << 20),
                 qPrintable(QString::number(requests.front().bodyBytes)));
    }

    void listStopsAtItsCap_data()
    {
        QTest::addColumn<qint64>("claimed"); // -1: no length, no end; 0: the list as it is
        QTest::newRow("as it is") << qint64(0);
        QTest::newRow("without end") << qint64(-1);
        QTest::newRow("announced above the cap") << qint64((64 << 10) + 1);
    }
    void listStopsAtItsCap()
    {
        // A list has no size to expect: it is taken up to a cap (small here, the build's at run
        // time), and a longer one fails without leaving anything in the list's place.
        QFETCH(qint64, claimed);
        const std::string served = "/lists/game.txt";
        const QString path = m_target->path() + QStringLiteral("/list.txt");
        if (claimed != 0) {
            m_services.faults().setOversizeBody(
                served,
                sim::OversizeBody{claimed < 0 ? std::nullopt : std::optional<std::uint64_t>(claimed)});
        }
        DownloadRequest request =
            DownloadRequest::forList(QString::fromStdString(m_services.patchListUrl("game")), path, nullptr);
        QVERIFY(request.maxListBytes.has_value());
        request.maxListBytes = 64 << 10;
        std::optional<QString> failure;
        try {
            QCOMPARE(test::waitFor(download(std::move(request))).statusCode, 200);
        } catch (const DownloadError& e) {
            failure = e.message();
        }
        if (claimed == 0) {
            QCOMPARE(failure, std::nullopt);
            QCOMPARE(PatchList::read(path).size(), 10);
            return;
        }
        QVERIFY(failure && failure->startsWith(QStringLiteral("[size] ")));
        QVERIFY2(failure->contains(QStringLiteral("65536")), qPrintable(*failure));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
        QVERIFY(m_services.requestsTo(served).front().bodyBytes < std::uint64_t(32 << 20));
    }

    void listFileAboveTheCapIsNotRead_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("read");
        QTest::newRow("below the cap") << qint64(999) << qint64(1000) << true;
        QTest::newRow("at the cap") << qint64(1000) << qint64(1000) << true;
        QTest::newRow("one byte above") << qint64(1001) << qint64(1000) << false;
        // Sparse: no disk, and reading it would take the build's cap in memory.
        QTest::newRow("above the build's cap") << qint64(64 << 20) + 1 << qint64(-1) << false;
    }
    void listFileAboveTheCapIsNotRead()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, cap);
        QFETCH(bool, read);
        const QString path = m_target->path() + QStringLiteral("/list.txt");
        QByteArray text = "Base: x\nVersion: 1\nTotal: 0\n0\t/\ta.bin\t1\tMon, 1 Jan 2024 00:00:00 KST\n";
        text += QByteArray(std::min<qint64>(size, 4096) - text.size(), '\n');
        writeFile(path, text);
        QVERIFY(QFile::resize(path, size));
        const auto readList = [&] { return cap < 0 ? PatchList::read(path) : PatchList::read(path, cap); };
        if (read) {
            QCOMPARE(readList().size(), 1);
        } else {
            try {
                readList();
                QFAIL("a list above the cap was read");
            } catch (const std::runtime_error& e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("bytes")), e.what());
            }
        }
    }

private:
    struct BigFile {
        QString source;
        QString path;
        std::string served;
        QString base;
        QString entry;
        QByteArray bytes;
        qint64 seconds = 0;
    };

    // One large file of its own tree, and its entry (with the file's content hash, or without one).
    BigFile bigFile(qsizetype size, bool withHash = true, const QString& name = QStringLiteral("big.pak"))
    {
        BigFile big;
        m_bigSource = std::make_unique<QTemporaryDir>();
        big.seconds = 1700000000;
        big.bytes.resize(size);
        for (qsizetype i = 0; i < size; ++i) {
            big.bytes[i] = char((i * 7919) >> 3);
        }
        big.source = m_bigSource->path() + QLatin1Char('/') + name;
        writeFile(big.source, big.bytes, big.seconds);
        m_services.addTree("big", m_bigSource->path().toStdString());
        big.base = QString::fromStdString(m_services.treeUrl("big"));
        big.served = "/files/big/" + name.toStdString();
        big.path = m_root + QLatin1Char('/') + name;
        big.entry =
            QStringLiteral("0\t/\t%1\t%2\t%3")
                .arg(name)
                .arg(size)
                .arg(writeDateTime(QDateTime::fromSecsSinceEpoch(big.seconds)) + QStringLiteral("KST"));
        if (withHash) {
            big.entry +=
                QLatin1Char('\t') + QString::fromLatin1(crypto::sha256Field(crypto::Sha256::of(big.bytes)));
        }
        return big;
    }

    DownloadResult runBig(const BigFile& big)
    {
        SyncJob job = jobFor(listOf({big.entry}));
        job.baseAddress = big.base;
        return test::waitFor(FileSync::startDownload(std::move(job)));
    }

    // "/Data/Maps/f1.bin" of an entry of the game's list.
    static QString relativeOf(const QString& entry)
    {
        const QStringList fields = entry.split(QLatin1Char('\t'));
        return (fields[1] == QLatin1String("/") ? QString() : fields[1]) + QLatin1Char('/') + fields[2];
    }

    // The bytes of the game's ten files.
    qint64 sourceBytes() const
    {
        qint64 bytes = 0;
        for (const QString& entry : m_entries) {
            bytes += QFileInfo(m_source.path() + relativeOf(entry)).size();
        }
        return bytes;
    }

    // Where the services serve an entry of the game's list.
    static std::string servedPath(const QString& entry)
    {
        const QStringList fields = entry.split(QLatin1Char('\t'));
        return "/files/game" + (fields[1] == QLatin1String("/") ? std::string() : fields[1].toStdString()) +
               "/" + fields[2].toStdString();
    }

    // Every file under the root is whole: no partial file beside or instead of one.
    void assertNoPartialFiles()
    {
        QDirIterator files(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!path.endsWith(QStringLiteral(".part")), qPrintable(path));
            QCOMPARE(readAll(path), readAll(m_source.path() + path.mid(m_root.size())));
        }
    }

    // The download requests (error reports go to the same server).
    std::vector<sim::RequestRecord> fileRequests() const
    {
        std::vector<sim::RequestRecord> files;
        for (const sim::RequestRecord& request : m_services.requests()) {
            if (request.path.starts_with("/files/")) {
                files.push_back(request);
            }
        }
        return files;
    }

    SyncJob jobFor(PatchList list, bool force = false, bool useTemp = false)
    {
        auto token = std::make_shared<CancelToken>();
        SyncJob job{.root = m_root,
                    .baseAddress = m_base,
                    .list = std::move(list),
                    .force = force,
                    .useTemp = useTemp,
                    .verify = m_verify,
                    .renamed = m_renamed,
                    .cancelToken = token,
                    .questions = &m_questions,
                    .jobs = m_jobs,
                    .retryAfter = m_retryAfter,
                    .onFileProgress = m_onProgress,
                    .onFileCount =
                        [this, token](int total, int done) {
                            m_counts.append({total, done});
                            if (m_pauseAfter > 0 && done == m_pauseAfter) {
                                token->cancel();
                                m_pauseAfter = 0;
                            }
                        },
                    .onVerifyProgress = m_onVerifyProgress};
        return job;
    }

    DownloadResult run(const QStringList& entries, bool force = false, bool useTemp = false)
    {
        return test::waitFor(FileSync::startDownload(jobFor(listOf(entries), force, useTemp)));
    }

    test::TestHome m_home;
    sim::Services m_services;
    QTemporaryDir m_source;
    std::unique_ptr<QTemporaryDir> m_target = std::make_unique<QTemporaryDir>();
    QStringList m_entries;
    QString m_base;
    QString m_root;
    QList<QPair<int, int>> m_counts;
    int m_pauseAfter = 0;
    int m_jobs = 1;
    std::vector<std::chrono::milliseconds> m_retryAfter = SyncJob{}.retryAfter;
    FileProgressCallback m_onProgress;
    bool m_verify = false;
    std::vector<RenamedEntry> m_renamed;
    VerifyProgressCallback m_onVerifyProgress;
    std::unique_ptr<QTemporaryDir> m_bigSource;
    ScriptedQuestions m_questions;
};

// No QApplication and no window: the engine is not a screen's business.
QTEST_GUILESS_MAIN(TestPatchEngine)
#include "test_patch_engine.moc"
