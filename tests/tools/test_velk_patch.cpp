#include <csignal>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "options.h"
#include "sim/services.h"

using namespace velk;

namespace {
// Every file below folder with a digest of its bytes, by relative path.
QMap<QString, QByteArray> contents(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(folder).relativeFilePath(path),
                     QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

int countFileRequests(const sim::Services& services)
{
    int count = 0;
    for (const sim::RequestRecord& request : services.requests()) {
        count += request.path.starts_with("/files/") ? 1 : 0;
    }
    return count;
}
} // namespace

class TestVelkPatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (int i = 0; i < 60; ++i) {
            QByteArray bytes(1000 + 997 * i, Qt::Uninitialized);
            for (int k = 0; k < bytes.size(); ++k) {
                bytes[k] = static_cast<char>((k * 31 + i) & 0xff);
            }
            writeFile(m_source.path() + QStringLiteral("/d%1/맵 %2.pak").arg(i % 7).arg(i), bytes);
        }
        writeFile(m_source.path() + QStringLiteral("/empty.txt"), QByteArray());
        m_services.addTree("game", m_source.path().toStdString());
        // An update of large files (resumed after a break) between small ones, in two folders.
        for (int i = 0; i < 15; ++i) {
            const bool large = i % 5 == 1;
            QByteArray bytes(large ? (3 << 20) + i * 100'003 : 5000 + i * 7001, Qt::Uninitialized);
            for (int k = 0; k < bytes.size(); ++k) {
                bytes[k] = static_cast<char>((k * 7 + (k >> 12) + i) & 0xff);
            }
            writeFile(
                m_crashSource.path() +
                    QStringLiteral("/%1/f%2.pak").arg(i % 2 ? "a" : "b").arg(i, 2, 10, QLatin1Char('0')),
                bytes);
        }
        m_services.addTree("crash", m_crashSource.path().toStdString());
        m_services.start();
    }

    void reproducesTheFolderAndSkipsItNextTime()
    {
        QTemporaryDir target;
        QCOMPARE(run({"sync", listUrl(), target.path()}), 0);
        QCOMPARE(contents(target.path()), contents(m_source.path()));
        QCOMPARE(countFileRequests(m_services), 61);

        m_services.clearRequests();
        QCOMPARE(run({"sync", listUrl(), target.path(), "--quiet"}), 0);
        QCOMPARE(countFileRequests(m_services), 0);
        QVERIFY(m_output.contains("files: 61, result: success"));

        m_services.clearRequests();
        QCOMPARE(run({"sync", listUrl(), target.path(), "--force", "--quiet"}), 0);
        QCOMPARE(countFileRequests(m_services), 61);
    }

    void verifyFetchesACopyOfOtherBytes()
    {
        QTemporaryDir target;
        QCOMPARE(run({"sync", listUrl(), target.path(), "--quiet"}), 0);
        // One byte off, the date and size as listed: only --verify finds it.
        QFile damaged(target.path() + QStringLiteral("/d3/맵 3.pak"));
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        const QDateTime time = damaged.fileTime(QFileDevice::FileModificationTime);
        damaged.seek(100);
        damaged.write("#");
        damaged.flush();
        QVERIFY(damaged.setFileTime(time, QFileDevice::FileModificationTime));
        damaged.close();
        m_services.clearRequests();
        QCOMPARE(run({"sync", listUrl(), target.path(), "--quiet"}), 0);
        QCOMPARE(countFileRequests(m_services), 0);
        QVERIFY(contents(target.path()) != contents(m_source.path()));

        QCOMPARE(run({"sync", listUrl(), target.path(), "--verify"}), 0);
        QCOMPARE(countFileRequests(m_services), 1);
        QCOMPARE(contents(target.path()), contents(m_source.path()));
        QVERIFY2(m_errors.contains("not the listed bytes, fetched again: /d3/맵 3.pak"),
                 m_errors.constData());
        // Not a terminal: the hashing's last line, then the files'.
        const QStringList lines = QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const qsizetype hashed = lines.indexOf(QRegularExpression(QStringLiteral("^\\[hashed 100%\\]")));
        QVERIFY2(hashed >= 0 && hashed < lines.indexOf(QRegularExpression(QStringLiteral("^\\[\\d+/61\\]"))),
                 m_output.constData());
    }

    void plainProgressLinesCarryTheSpeed()
    {
        QTemporaryDir target;
        // About 1.8 MB: two seconds at this rate, so the speed is known well before the end.
        m_services.faults().setSlowBodies(sim::SlowBodies{900'000, {}});
        const int code = run({"sync", listUrl(), target.path()});
        m_services.faults().clear();
        QCOMPARE(code, 0);

        // Not a terminal: whole lines, no carriage return or terminal control.
        QVERIFY(!m_output.contains('\r'));
        QVERIFY(!m_output.contains('\x1b'));
        const QStringList lines = QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 5, m_output.constData());
        const QRegularExpression line(
            QStringLiteral("^\\[(\\d+)/61\\]( (\\d+(\\.\\d)?) (B|KB|MB)/s)?( \u00B7 \\d+ (s|min) left)?$"));
        int withSpeed = 0;
        int withTimeLeft = 0;
        for (const QString& text : lines.mid(0, lines.size() - 1)) {
            const QRegularExpressionMatch match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            if (!match.captured(2).isEmpty()) {
                ++withSpeed;
                // In kilobytes a second, whatever the unit shown.
                const double factor = match.captured(5) == "MB"   ? 1000
                                      : match.captured(5) == "KB" ? 1
                                                                  : 0.001;
                const double rate = match.captured(3).toDouble() * factor;
                QVERIFY2(rate > 50 && rate < 1200, qPrintable(text));
            }
            withTimeLeft += match.captured(6).isEmpty() ? 0 : 1;
        }
        QVERIFY2(withSpeed > 0 && withTimeLeft > 0, m_output.constData());
        QVERIFY(lines.last().startsWith(QStringLiteral("files: 61, result: success")));

        // Quiet: the summary alone.
        QTemporaryDir quietTarget;
        QCOMPARE(run({"sync", listUrl(), quietTarget.path(), "--quiet"}), 0);
        QCOMPARE(QString::fromUtf8(m_output).count(QLatin1Char('\n')), 1);
        QVERIFY(m_output.startsWith("files: 61, result: success"));
    }

    void failedFileStopsByDefault()
    {
        QTemporaryDir target;
        m_services.faults().setStatus("/files/game/d3/맵 3.pak", 500);
        QCOMPARE(run({"sync", listUrl(), target.path()}), 1);
        QVERIFY2(m_errors.contains("Operation halted due to an error. -> stop"), m_errors.constData());
        // Stopping at a failed file is a failure, not a pause; the file is named.
        QVERIFY(m_output.contains("result: failed"));
        QVERIFY2(m_errors.contains("cannot fetch /d3/맵 3.pak: Exception: [500]"), m_errors.constData());
        m_services.faults().clear();
    }

    void endingByASignalLeavesNoPartialFile_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << SIGINT;
        QTest::newRow("termination") << SIGTERM;
    }
    void endingByASignalLeavesNoPartialFile()
    {
        QFETCH(int, signal);
        QTemporaryDir target;
        m_services.faults().setSlowBodies(sim::SlowBodies{20000, std::chrono::milliseconds(0)});
        QProcess process;
        process.start(QStringLiteral(VELK_PATCH), {"sync", listUrl(), target.path()});
        QVERIFY(process.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return !partialFiles(target.path()).isEmpty(); }, 20000));
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(20000));
        m_services.faults().clear();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        QCOMPARE(partialFiles(target.path()), QStringList());
    }

    void secondUpdateOfAFolderSaysSo()
    {
        // A second velk-patch on a folder that one is updating ends at once and says why; the first
        // goes on to the end, each file fetched once.
        QTemporaryDir target;
        m_services.clearRequests();
        m_services.faults().setSlowBodies(sim::SlowBodies{1'000'000, {}});
        QProcess first;
        first.start(QStringLiteral(VELK_PATCH), {"sync", listUrl(), target.path(), "--quiet"});
        QVERIFY(first.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return countFileRequests(m_services) > 0; }, 20000));
        QElapsedTimer clock;
        clock.start();
        const int code = run({"sync", listUrl(), target.path()});
        const qint64 took = clock.elapsed();
        QVERIFY(first.waitForFinished(60000));
        m_services.faults().clear();
        QCOMPARE(code, 3);
        QVERIFY2(m_errors.contains("another update of this folder is running: "), m_errors.constData());
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(contents(target.path()), contents(m_source.path()));
        QCOMPARE(countFileRequests(m_services), 61);
    }

    void killedAnywhereTheNextRunEndsTheUpdate_data()
    {
        QTest::addColumn<double>("share");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<bool>("again"); // the folder is complete, and the killed run fetches it again
        for (int k = 0; k < 11; ++k) {
            const double share = (k + 0.5) / 11;
            const int jobs = k % 2 ? 3 : 1;
            QTest::addRow("killed after %d%% of the bytes, %d job%s", int(share * 100), jobs,
                          jobs > 1 ? "s" : "")
                << share << jobs << false;
        }
        // Partial files beside complete copies: the next run has nothing to fetch.
        for (const double share : {0.2, 0.5, 0.8}) {
            QTest::addRow("killed after %d%% of fetching it all again", int(share * 100))
                << share << 1 << true;
        }
    }
    void killedAnywhereTheNextRunEndsTheUpdate()
    {
        // Killed outright (no chance to tidy up) at a point of the update, then run again: the
        // folder ends as the source is, to the byte, with nothing beside its files; what was complete
        // is not fetched again, and a large file's kept bytes are continued, not fetched over.
        QFETCH(double, share);
        QFETCH(int, jobs);
        QFETCH(bool, again);
        const QString list = QString::fromStdString(m_services.patchListUrl("crash"));
        const QMap<QString, QByteArray> source = contents(m_crashSource.path());
        qint64 total = 0;
        for (const QString& relative : source.keys()) {
            total += QFileInfo(m_crashSource.path() + QLatin1Char('/') + relative).size();
        }
        QTemporaryDir target;
        if (again) {
            QCOMPARE(run({"sync", list, target.path(), "--quiet"}), 0);
        }
        m_services.clearRequests();
        m_services.faults().setSlowBodies(sim::SlowBodies{8 << 20, {}});
        QProcess killed;
        killed.start(QStringLiteral(VELK_PATCH),
                     QStringList{"sync", list, target.path(), "--quiet", "--jobs", QString::number(jobs)} +
                         (again ? QStringList{"--force"} : QStringList{}));
        QVERIFY(killed.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return servedBytes() >= qint64(share * double(total)); }, 20000));
        ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(20000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        m_services.faults().clear();

        // What the kill left: files complete with their date, and partial files with a note to go on.
        QSet<QString> complete;
        QMap<QString, qint64> resumable;
        for (const QString& relative : source.keys()) {
            const QString path = target.path() + QLatin1Char('/') + relative;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) &&
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) == source[relative] &&
                QFileInfo(path).lastModified().toSecsSinceEpoch() ==
                    QFileInfo(m_crashSource.path() + QLatin1Char('/') + relative)
                        .lastModified()
                        .toSecsSinceEpoch()) {
                complete.insert(relative);
            }
            QFile note(path + QStringLiteral(".part.note"));
            const qint64 kept = QFileInfo(path + QStringLiteral(".part")).size();
            if (note.open(QIODevice::ReadOnly) && note.readAll().count('\n') == 3 && kept > 0) {
                resumable.insert(relative, kept);
            }
        }
        QVERIFY2(again || complete.size() < source.size(), "killed after the end");

        m_services.clearRequests();
        QCOMPARE(run({"sync", list, target.path(), "--quiet", "--jobs", QString::number(jobs)}), 0);
        QCOMPARE(contents(target.path()), source);
        QMap<QString, int> asked;
        for (const sim::RequestRecord& request : m_services.requests()) {
            if (!request.path.starts_with("/files/crash/")) {
                continue;
            }
            const QString relative =
                QString::fromStdString(request.path.substr(std::string("/files/crash/").size()));
            ++asked[relative];
            QVERIFY2(!complete.contains(relative), qPrintable(relative + QStringLiteral(" was complete")));
            if (resumable.contains(relative)) {
                const qint64 kept = resumable[relative];
                QCOMPARE(request.header("range"),
                         std::optional<std::string>("bytes=" + std::to_string(kept) + "-"));
                QCOMPARE(request.status, 206);
                QCOMPARE(qint64(request.bodyBytes),
                         QFileInfo(m_crashSource.path() + QLatin1Char('/') + relative).size() - kept);
            }
        }
        for (auto it = asked.begin(); it != asked.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
        QCOMPARE(asked.size() + complete.size(), source.size());
    }

    void listTextNeverReachesTheTerminalRaw()
    {
        // A name with a terminal escape: refused as an entry, and printed escaped.
        QTemporaryDir source;
        writeFile(source.path() + QStringLiteral("/clear\x1b[2J.pak"), "bytes");
        m_services.addTree("escape", source.path().toStdString());
        QTemporaryDir target;
        const int code =
            run({"sync", QString::fromStdString(m_services.patchListUrl("escape")), target.path()});
        m_services.removeTree("escape");
        QCOMPARE(code, 1);
        QVERIFY2(m_errors.contains("cannot fetch /clear\\x1b[2J.pak: "), m_errors.constData());
        QVERIFY(!m_errors.contains('\x1b') && !m_output.contains('\x1b'));
        QVERIFY(QDir(target.path()).isEmpty());
    }

    void rates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("plain bytes") << "250000" << qint64(250000);
        QTest::newRow("none") << "0" << qint64(0);
        QTest::newRow("kilobytes") << "500K" << qint64(500 * 1024);
        QTest::newRow("kilobytes, lower case") << "500k" << qint64(500 * 1024);
        QTest::newRow("megabytes") << "5M" << qint64(5 * 1024 * 1024);
        QTest::newRow("fraction of a megabyte") << "2.5m" << qint64(5 * 1024 * 1024 / 2);
        QTest::newRow("gigabyte") << "1G" << qint64(1024) * 1024 * 1024;
        QTest::newRow("terabyte") << "1T" << qint64(1024) * 1024 * 1024 * 1024;
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("words") << "fast" << qint64(-1);
        QTest::newRow("below zero") << "-5M" << qint64(-1);
        QTest::newRow("unknown unit") << "5X" << qint64(-1);
        QTest::newRow("unit twice") << "5MM" << qint64(-1);
        QTest::newRow("unit with B") << "5MB" << qint64(-1);
        QTest::newRow("unit alone") << "M" << qint64(-1);
        QTest::newRow("beyond reason") << "99999999T" << qint64(-1);
    }
    void rates()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QCOMPARE(patch_tool::parseRate(text).value_or(-1), bytes);
    }

    void proxies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        const int http = int(ProxySetting::Kind::http);
        const int socks = int(ProxySetting::Kind::socks5);
        QTest::newRow("http") << "http://proxy.example:3128" << true << http << "http://proxy.example:3128"
                              << ""
                              << "";
        QTest::newRow("https, default port") << "https://proxy.example" << true
                                             << int(ProxySetting::Kind::https) << "https://proxy.example:1080"
                                             << ""
                                             << "";
        QTest::newRow("socks5") << "socks5://10.1.2.3:1080" << true << socks << "socks5h://10.1.2.3:1080"
                                << ""
                                << "";
        QTest::newRow("socks5h") << "socks5h://proxy.example:9050" << true << socks
                                 << "socks5h://proxy.example:9050"
                                 << ""
                                 << "";
        QTest::newRow("credentials moved out")
            << "http://alice:p%40ss%3Aword@proxy.example:8080/" << true << http << "http://proxy.example:8080"
            << "alice"
            << "p@ss:word";
        QTest::newRow("unknown scheme") << "ftp://proxy.example:21" << false << 0 << ""
                                        << ""
                                        << "";
        QTest::newRow("no scheme") << "proxy.example:3128" << false << 0 << ""
                                   << ""
                                   << "";
        QTest::newRow("no host") << "http://:3128" << false << 0 << ""
                                 << ""
                                 << "";
        QTest::newRow("a path") << "http://proxy.example:3128/x" << false << 0 << ""
                                << ""
                                << "";
    }
    void proxies()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, kind);
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const std::optional<ProxySetting> proxy = patch_tool::parseProxy(text);
        QCOMPARE(proxy.has_value(), valid);
        if (proxy) {
            QCOMPARE(int(proxy->kind), kind);
            QCOMPARE(proxy->address(), address);
            QCOMPARE(proxy->user, user);
            QCOMPARE(proxy->password, password);
        }
    }

    // Options it cannot use end the run before anything is fetched, with a line that says why; a
    // proxy's password is never repeated.
    void refusedOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("rate in words")
            << QStringList{"--limit-rate", "fast"} << "--limit-rate: not a rate: \"fast\"";
        QTest::newRow("no jobs") << QStringList{"--jobs", "0"} << "--jobs: a number from 1 to 8";
        QTest::newRow("too many jobs") << QStringList{"--jobs", "9"} << "--jobs: a number from 1 to 8";
        QTest::newRow("list cap of nothing")
            << QStringList{"--max-list-size", "0"} << "--max-list-size: not a size: \"0\"";
        QTest::newRow("list cap beyond any list")
            << QStringList{"--max-list-size", "4G"} << "--max-list-size: not a size: \"4G\"";
        QTest::newRow("list cap in words")
            << QStringList{"--max-list-size", "lots"} << "--max-list-size: not a size: \"lots\"";
        QTest::newRow("proxy of another kind")
            << QStringList{"--proxy", "ftp://alice:Secret77@proxy.example"} << "--proxy: not a proxy address";
    }
    void refusedOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir target;
        m_services.clearRequests();
        QCOMPARE(run(QStringList{"sync", listUrl(), target.path()} + options), 2);
        QVERIFY2(m_errors.contains(message.toUtf8()), m_errors.constData());
        QVERIFY(!m_errors.contains("Secret77") && !m_output.contains("Secret77"));
        QCOMPARE(countFileRequests(m_services), 0);
    }

    // A proxy that is not there: the run fails, and the password in its address shows nowhere.
    void proxyPasswordIsNeverPrinted()
    {
        QTemporaryDir target;
        const QString proxy = QStringLiteral("http://alice:Secret77@127.0.0.1:1");
        QCOMPARE(run({"sync", listUrl(), target.path(), "--proxy", proxy}), 2);
        QVERIFY2(m_errors.contains("cannot fetch the patch list"), m_errors.constData());
        QVERIFY(!m_errors.contains("Secret77") && !m_output.contains("Secret77"));
    }

    void limitedRunIsWhole()
    {
        QTemporaryDir target;
        QCOMPARE(run({"sync", listUrl(), target.path(), "--limit-rate", "4M", "--jobs", "4", "--quiet"}), 0);
        QCOMPARE(contents(target.path()), contents(m_source.path()));
    }

    void listBeyondTheCapIsRefused_data()
    {
        QTest::addColumn<qint64>("claimed"); // -1: no length, no end
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<qint64>("cap");
        const qint64 buildCap = qint64(64) << 20;
        QTest::newRow("without end") << qint64(-1) << QStringList() << buildCap;
        QTest::newRow("announced at 100 MB") << qint64(100'000'000) << QStringList() << buildCap;
        // The tool's own cap, for this run only: above the build's, and below it.
        QTest::newRow("raised, announced beyond")
            << qint64(100'000'000) << QStringList{"--max-list-size", "80M"} << (qint64(80) << 20);
        QTest::newRow("lowered, without end")
            << qint64(-1) << QStringList{"--max-list-size", "1048576"} << (qint64(1) << 20);
    }
    void listBeyondTheCapIsRefused()
    {
        // An endless list stops at the cap, one announced longer before its body; nothing is
        // fetched for it.
        QFETCH(qint64, claimed);
        QFETCH(QStringList, options);
        QFETCH(qint64, cap);
        const std::string served = "/lists/game.txt";
        m_services.clearRequests();
        m_services.faults().setOversizeBody(
            served, sim::OversizeBody{claimed < 0 ? std::nullopt : std::optional<std::uint64_t>(claimed)});
        QTemporaryDir target;
        const int code = run(QStringList{"sync", listUrl(), target.path()} + options);
        m_services.faults().clear();
        QCOMPARE(code, 2);
        QVERIFY2(m_errors.contains("cannot fetch the patch list: Exception: [size] "), m_errors.constData());
        QVERIFY2(m_errors.contains(" " + QByteArray::number(cap) + " "), m_errors.constData());
        QCOMPARE(countFileRequests(m_services), 0);
        QVERIFY(QDir(target.path()).isEmpty());
        const std::uint64_t sent = m_services.requestsTo(served).front().bodyBytes;
        QVERIFY2(sent < std::uint64_t(cap) + (std::uint64_t(32) << 20), qPrintable(QString::number(sent)));
    }

    // A list beyond the build's cap is refused by default and read whole under a raised one: both the
    // transfer and the reading take the tool's cap.
    void raisedCapTakesALargerList()
    {
        QTemporaryDir served;
        writeFile(served.path() + QStringLiteral("/file.bin"), "abc");
        m_services.addTree("beyond-cap", served.path().toStdString());
        // Fields after the content field are not read: a long one makes a one-entry list that large.
        QByteArray list = "Base: " + QByteArray::fromStdString(m_services.treeUrl("beyond-cap")) +
                          "\r\nFiles: 1\r\nSize: 3\r\n1\t/\tfile.bin\t3\tTue, 3 Oct 2023 08:12:45 KST\t\t";
        list += QByteArray((qint64(65) << 20) - list.size(), 'x') + "\r\n";
        QTemporaryDir lists;
        writeFile(lists.path() + QStringLiteral("/big.txt"), list);
        m_services.addTree("beyond-cap-lists", lists.path().toStdString());
        const QString url = QString::fromStdString(m_services.treeUrl("beyond-cap-lists")) + "/big.txt";
        QTemporaryDir target;
        QCOMPARE(run({"sync", url, target.path(), "--quiet"}), 2);
        QVERIFY2(m_errors.contains(" 67108864 "), m_errors.constData());
        QVERIFY(QDir(target.path()).isEmpty());
        QCOMPARE(run({"sync", url, target.path(), "--quiet", "--max-list-size", "128M"}), 0);
        QVERIFY2(m_output.contains("files: 1, result: success"), m_output.constData());
        QFile copy(target.path() + QStringLiteral("/file.bin"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("abc"));
    }

    void unusableList()
    {
        QTemporaryDir target;
        QCOMPARE(
            run({"sync", QString::fromStdString(m_services.baseUrl()) + "/lists/nothing.txt", target.path()}),
            2);
        QVERIFY(m_errors.contains("cannot fetch the patch list: Exception: [404]"));
        QCOMPARE(run({"sync", listUrl()}), 2);
    }

private:
    static QStringList partialFiles(const QString& folder)
    {
        QStringList found;
        QDirIterator it(folder, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found.append(it.next());
        }
        return found;
    }

    QString listUrl() const { return QString::fromStdString(m_services.patchListUrl("game")); }

    // Bytes of file bodies the services handed out since their requests were last cleared.
    qint64 servedBytes() const
    {
        qint64 bytes = 0;
        for (const sim::RequestRecord& request : m_services.requests()) {
            bytes += request.path.starts_with("/files/") ? qint64(request.bodyBytes) : 0;
        }
        return bytes;
    }

    int run(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(VELK_PATCH), arguments);
        if (!process.waitForFinished(60000)) {
            qFatal("velk-patch did not finish");
        }
        m_output = process.readAllStandardOutput();
        m_errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    sim::Services m_services;
    QTemporaryDir m_source;
    QTemporaryDir m_crashSource;
    QByteArray m_output;
    QByteArray m_errors;
};

QTEST_GUILESS_MAIN(TestVelkPatch)
#include "test_velk_patch.moc"
