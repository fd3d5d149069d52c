// bench/footprint's helper, on which every footprint figure rests: the verdicts of its table, its
// count of a process's wakeups, and its watch for a program's first window on a real X server.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "support/x_display.h"

using namespace velk;

namespace {
// Milliseconds allowed for a single wait, not for a whole test. The waits end as soon as their
// condition holds, so the length costs time only on failure.
constexpr int kTimeout = 30000;
const QString kPython = QStringLiteral("/usr/bin/python3");
// The path of the script comes in as a macro from the build.
const QString kHelper = QStringLiteral(VELK_FOOTPRINT_HELPER);

// The helper's line of a run's table that starts with `figure`, split at runs of spaces.
QStringList tableRow(const QByteArray& table, const QString& figure)
{
    // Splitting at two or more spaces keeps a label such as "main screen after 30 s: RSS" in one
    // piece, and the verdict ends up last. An empty list means that no line starts with the
    // figure.
    for (const QByteArray& line : table.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(figure)) {
            return text.split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
        }
    }
    return {};
}
} // namespace

class TestFootprint : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this once before the tests and skips them all if it fails, so a missing
    // interpreter gives one clear message.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(kPython), "Debian's python3 is needed");
        QVERIFY(m_scratch.isValid());
    }

    // Each figure against its own goal, from the medians of its rounds, with memory read in KiB
    // as /proc tells it and held to goals in MB; under Wine the platform-bound goals give no verdict.
    void reportHoldsEachFigureToItsGoal_data()
    {
        // A raw line holds the figure, the state, the round or "-", the program and the value. The
        // rows sit on both sides of a goal or right on it, so a changed limit or a wrong unit
        // flips a verdict.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("figure");
        QTest::addColumn<QString>("verdict");

        QTest::newRow("idle CPU under its goal") << "cpu idle - launcher 0.45\ncpu idle - bare 0.0"
                                                 << "idle on the main screen: CPU"
                                                 << "PASS";
        QTest::newRow("idle CPU over its goal") << "cpu idle - launcher 0.6\ncpu idle - bare 0.0"
                                                << "idle on the main screen: CPU"
                                                << "MISS";
        // Exactly 20 passes, so the goal itself is still allowed.
        QTest::newRow("wakeups at their goal") << "wakeups idle - launcher 20\nwakeups idle - bare 0"
                                               << "idle on the main screen: wakeups"
                                               << "PASS";
        QTest::newRow("hidden CPU over its goal") << "cpu hidden - launcher 0.11\ncpu hidden - bare 0"
                                                  << "hidden in the tray: CPU"
                                                  << "MISS";
        // 53,700 KiB are 54.99 MB, 53,800 KiB 55.09 MB (and 52.5 MiB: a MiB reading would pass).
        QTest::newRow("RSS just under 55 MB") << "rss main - launcher 53700\nrss main - bare 28000"
                                              << "main screen after 30 s: RSS"
                                              << "PASS";
        QTest::newRow("RSS just over 55 MB") << "rss main - launcher 53800\nrss main - bare 28000"
                                             << "main screen after 30 s: RSS"
                                             << "MISS";
        // 44,000 KiB are 45.06 MB and miss, yet 42.97 MiB: as above, a MiB reading would pass.
        QTest::newRow("hidden RSS over 45 MB") << "rss hidden - launcher 44000\nrss hidden - bare 28000"
                                               << "hidden in the tray: RSS"
                                               << "MISS";
        // The launcher's median is 100 ms: one slow start of 400 does not make it miss.
        QTest::newRow("first window: the median, not the mean")
            << "first-window start 1 launcher 100\nfirst-window start 2 launcher 400\n"
               "first-window start 3 launcher 100\nfirst-window start 1 bare 80\n"
               "first-window start 2 bare 80\nfirst-window start 3 bare 80"
            << "first window mapped"
            << "PASS";
        // The bare window's median is 70 ms: 110 ms is 1.57x of it (its mean would pass).
        QTest::newRow("first window over 1.5x the bare window's median")
            << "first-window start 1 launcher 110\nfirst-window start 2 launcher 110\n"
               "first-window start 3 launcher 110\nfirst-window start 1 bare 60\n"
               "first-window start 2 bare 70\nfirst-window start 3 bare 300"
            << "first window mapped"
            << "MISS";
        // The median of 380, 400 and 900 is 400, which just passes. No bare window is given, so
        // this figure is held to a fixed time and not to a ratio.
        QTest::newRow("main screen standing at 400 ms")
            << "standing start 1 launcher 380\nstanding start 2 launcher 400\nstanding start 3 launcher 900"
            << "main screen standing"
            << "PASS";
        // Two rounds have no middle one, but 401 and 420 are both over 400, so the verdict is the
        // same however the median of two is taken.
        QTest::newRow("main screen standing late")
            << "standing start 1 launcher 420\nstanding start 2 launcher 401"
            << "main screen standing"
            << "MISS";
        // 320,000 KiB are about 328 MB, far over the goal of 55, and still give "-": the platform
        // line alone changes how the figure is judged.
        QTest::newRow("under Wine memory has no verdict")
            << "platform - - - wine\nrss main - launcher 320000\nrss main - bare 180000"
            << "main screen after 30 s: RSS"
            << "-";
        // 3900 against 1000 is 3.9 times the bare window, over the allowed 1.5, so the ratio is
        // still judged here.
        QTest::newRow("under Wine the first window keeps its ratio")
            << "platform - - - wine\nfirst-window start 1 launcher 3900\nfirst-window start 1 bare 1000"
            << "first window mapped"
            << "MISS";
        QTest::newRow("under Wine idle CPU keeps its goal")
            << "platform - - - wine\ncpu idle - launcher 2.5\ncpu idle - bare 0.2"
            << "idle on the main screen: CPU"
            << "MISS";
    }

    // Writes the row's raw lines to a file, has the helper's report command turn them into a
    // table, and reads the verdict from the line of the wanted figure.
    void reportHoldsEachFigureToItsGoal()
    {
        QFETCH(QString, raw);
        QFETCH(QString, figure);
        QFETCH(QString, verdict);
        QFile file(m_scratch.filePath(QStringLiteral("raw.tsv")));
        // The rows share one file name, so the file is emptied first; otherwise the end of a
        // longer earlier row could remain.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A context line goes with each row. It is free text that mentions cpu and wakeups, and it
        // must neither stop the report nor count as a figure.
        file.write(raw.toUtf8() + "\ncontext idle - wineserver-beside-launcher cpu 1.0 %, 50 wakeups/s\n");
        file.close();

        QProcess report;
        report.start(kPython, {kHelper, QStringLiteral("report"), file.fileName()});
        QVERIFY(report.waitForFinished(kTimeout));
        const QByteArray table = report.readAllStandardOutput();
        // Holds for the MISS rows as well: a missed goal is a result of the report and not an
        // error exit.
        QVERIFY2(report.exitCode() == 0, report.readAllStandardError().constData());
        const QStringList row = tableRow(table, figure);
        QVERIFY2(!row.isEmpty(), table.constData());
        QCOMPARE(row.last(), verdict);
    }

    // A process that waits in a second thread, woken once per byte written to it: every wake-up
    // is counted, not only the main thread's (which sleeps throughout).
    void measureCountsTheWakeupsOfEveryThread()
    {
        QProcess sleeper;
        // The reader takes one byte at a time and ends when its input closes. "ready" is printed
        // after the thread has started, and flushed because output to a pipe is otherwise held
        // back.
        sleeper.start(kPython, {QStringLiteral("-c"), QStringLiteral("import os, threading\n"
                                                                     "def read():\n"
                                                                     "    while os.read(0, 1):\n"
                                                                     "        pass\n"
                                                                     "t = threading.Thread(target=read)\n"
                                                                     "t.start()\n"
                                                                     "print('ready', flush=True)\n"
                                                                     "t.join()\n")});
        QVERIFY(sleeper.waitForStarted(kTimeout));
        QByteArray said;
        // Output may arrive in pieces, so it is gathered across the tries.
        QTRY_VERIFY_WITH_TIMEOUT((said += sleeper.readAllStandardOutput()).contains("ready"), kTimeout);

        const qint64 pid = sleeper.processId();
        QProcess measure;
        measure.start(kPython,
                      {kHelper, QStringLiteral("measure"), QStringLiteral("3"), QString::number(pid)});
        QVERIFY(measure.waitForStarted(kTimeout));
        // Gives the helper time to start before the first byte. With 30 gaps of 30 ms the writing
        // is over after roughly 1.4 s.
        QTest::qWait(500);
        constexpr int kBytes = 30;
        for (int i = 0; i < kBytes; ++i) {
            sleeper.write("x");
            // Pushes the byte out at once; the pause after it lets the reader go back to sleep, so
            // that the next byte causes a new wakeup.
            QVERIFY(sleeper.waitForBytesWritten(kTimeout));
            QTest::qWait(30);
        }
        QVERIFY(measure.waitForFinished(kTimeout));
        const QList<QByteArray> fields = measure.readAllStandardOutput().simplified().split(' ');
        // End of input ends the reader thread, then the join in the main thread, and so the
        // process.
        sleeper.closeWriteChannel();
        QVERIFY(sleeper.waitForFinished(kTimeout));

        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields.at(0).toLongLong(), pid);
        QVERIFY2(fields.at(3).toInt() >= 2, fields.join(' ').constData());
        // Bytes that arrive together wake the reader once, so a busy machine may count a few less.
        QVERIFY2(fields.at(4).toInt() >= kBytes * 2 / 3, fields.join(' ').constData());
    }

    // Another program maps its window while the watched one is still starting: the watch waits
    // for the watched program's own window and times it.
    void watchMapTakesTheFirstWindowOfItsOwnProgram()
    {
        test::XDisplay display;
        QVERIFY2(display.start(), "Xvfb and xdotool are needed (scripts/test installs them)");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set for the child processes only; the test itself opens no window.
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        // Makes the Qt programs use X11 whatever platform the surrounding session has chosen.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        QProcess watch;
        watch.setProcessEnvironment(environment);
        // The argument after the script becomes $0. The sleep leaves time for the other window to
        // come first, and exec keeps the process id, so the id the watch reports is also that of
        // the program that opens the window.
        watch.start(kPython, {kHelper, QStringLiteral("watch-map"), QStringLiteral("--"),
                              QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("sleep 2; exec \"$0\""), QStringLiteral(VELK_BARE_WINDOW)});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += watch.readAllStandardOutput()).contains('\n'), kTimeout);
        QVERIFY2(said.startsWith("started "), said.constData());
        // The first line reads "started", a time and the process id.
        const qint64 watched = said.split('\n').first().split(' ').at(2).toLongLong();
        // Ends the watched program by its own id, since killing the QProcess would reach just the
        // helper. The guard also runs when a check returns early, and before the QProcess is
        // destroyed.
        const auto endWatched = qScopeGuard([&] {
            ::kill(static_cast<pid_t>(watched), SIGTERM);
            watch.waitForFinished(kTimeout);
        });

        QProcess other;
        other.setProcessEnvironment(environment);
        other.start(QStringLiteral(VELK_BARE_WINDOW), {});
        const auto endOther = qScopeGuard([&] {
            other.kill();
            other.waitForFinished(kTimeout);
        });
        // Both programs are the same binary with the same title. While the watched one is still
        // asleep, the window found by title is the other's.
        std::optional<QString> otherWindow;
        QTRY_VERIFY_WITH_TIMEOUT(
            (otherWindow = display.windowTitled(QStringLiteral("velk bench bare window"))).has_value(),
            kTimeout);

        // The leading newline ties the match to the start of a line, so "unmapped" does not count.
        QTRY_VERIFY_WITH_TIMEOUT((said += watch.readAllStandardOutput()).contains("\nmapped "), kTimeout);
        const QList<QByteArray> mapped = said.mid(said.indexOf("\nmapped ") + 1).trimmed().split(' ');
        QCOMPARE(mapped.size(), 3);
        bool hex = false;
        // The helper writes the window in hexadecimal and xdotool in decimal, so they are compared
        // as numbers.
        const qulonglong window = mapped.at(2).toULongLong(&hex, 16);
        QVERIFY(hex);
        QVERIFY2(window != otherWindow->toULongLong(), "the watch took the other program's window");
        // Asks the X server, apart from the helper, which windows belong to the watched process.
        const std::optional<QByteArray> own = test::runToEnd(
            QStandardPaths::findExecutable(QStringLiteral("xdotool")),
            {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(watched)}, environment);
        QVERIFY(own);
        QVERIFY2(own->split('\n').contains(QByteArray::number(window)), own->constData());
        // Both times come from the helper, and the window must come after the start.
        QVERIFY(mapped.at(1).toDouble() > said.split('\n').first().split(' ').at(1).toDouble());
    }

    // A program that ends without a window: the watch says so and hands on its exit code.
    void watchMapSaysSoWhenNoWindowCame()
    {
        // The watched shell exits without opening anything, yet the watch still needs a display to
        // look at.
        test::XDisplay display;
        QVERIFY2(display.start(), "Xvfb and xdotool are needed (scripts/test installs them)");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());

        QProcess watch;
        watch.setProcessEnvironment(environment);
        watch.start(kPython, {kHelper, QStringLiteral("watch-map"), QStringLiteral("--"),
                              QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exit 3")});
        QVERIFY(watch.waitForFinished(kTimeout));
        const QByteArray said = watch.readAllStandardOutput();
        // 3 is the shell's own code; a plain 0 or 1 could also have come from the helper itself.
        QCOMPARE(watch.exitCode(), 3);
        QVERIFY2(said.startsWith("started ") && said.contains("\nunmapped ") && !said.contains("\nmapped "),
                 said.constData());
    }

private:
    // Holds the raw file of the report test and is deleted with its contents when the test object
    // goes.
    QTemporaryDir m_scratch;
};

// An application without a GUI is enough: it gives the waits an event loop and needs no display.
QTEST_GUILESS_MAIN(TestFootprint)
#include "test_footprint.moc"
