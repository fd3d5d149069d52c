/*
 * Runs the launcher's HTTP client against a simulated file server and checks two things: that a
 * rate limit is one budget for the whole client, and that requests take the route the proxy
 * settings ask for. Transfers are coroutines that test::waitFor() drives to their end, while their
 * sinks count bytes into objects the test can read meanwhile. For the proxy tests a real tinyproxy
 * process is started, and its log is the evidence of what passed through it. Client settings and
 * environment variables belong to the whole process, so they outlast a test and cleanup() has to
 * put them back after each one.
 */
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/module/error_report.h"
#include "app/module/sentry_client.h"
#include "app/patch/download.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/http_client.h"
#include "platform/task.h"
#include "sim/services.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/wait.h"

using namespace velk;

namespace {

// Being qint64, it makes products such as 6 * kMB 64-bit too. Its value, 1048576, is also the name
// of the file that the proxy tests fetch.
constexpr qint64 kMB = 1024 * 1024;

// Every log line of the process while it lives, debug ones included.
class LogCapture {
public:
    // Qt takes plain function pointers for the message handler and the category filter, so the
    // lambdas can't capture this object and reach it through statics. One capture can therefore
    // live at a time. s_lines is set first because the handler dereferences it from the first line
    // on.
    LogCapture()
    {
        s_lines = &m_lines;
        // The handler doesn't pass lines on to the previous one, so they stay out of the usual
        // output while the capture lives.
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& line) { s_lines->append(line); });
        // Above the debug switch-off that the test runs with: the launcher's debug lines count too.
        // The filter in place is known before ours runs: installing calls it for every category.
        s_previousFilter = QLoggingCategory::installFilter(nullptr);
        QLoggingCategory::installFilter([](QLoggingCategory* category) {
            // The previous filter decides first, so categories outside "velk." keep the state it
            // gives them and the launcher's own are switched on afterwards.
            s_previousFilter(category);
            if (QByteArrayView(category->categoryName()).startsWith("velk.")) {
                for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg}) {
                    category->setEnabled(type, true);
                }
            }
        });
    }
    ~LogCapture()
    {
        // Filter and handler are put back before s_lines is cleared: a line logged in between
        // would otherwise make our handler follow a null pointer.
        QLoggingCategory::installFilter(s_previousFilter);
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    static inline QLoggingCategory::CategoryFilter s_previousFilter = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A free port on the loopback interface, for a server the test starts.
quint16 freePort()
{
    // Port 0 lets the system choose. The probe stops listening when it goes out of scope, which
    // leaves the port for the child process to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// tinyproxy with a configuration of its own in a temporary folder; its log tells which requests it
// carried.
class Tinyproxy {
public:
    // Writes the configuration, starts the process and returns once the port accepts a connection.
    // If that doesn't happen within about five seconds, m_ready stays false, so a test has to
    // check isReady() first. basicAuth is the user name and the password separated by a blank, as
    // the BasicAuth directive takes them.
    explicit Tinyproxy(const QString& basicAuth = QString())
        : m_port(freePort())
    {
        const QString config = m_dir.path() + QStringLiteral("/tinyproxy.conf");
        // carried() depends on this log: at level Connect tinyproxy writes down the request line
        // of each request.
        QString text = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nLogFile \"%2\"\n"
                                      "LogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n")
                           .arg(m_port)
                           .arg(logPath());
        if (!basicAuth.isEmpty()) {
            text += QStringLiteral("BasicAuth %1\n").arg(basicAuth);
        }
        test::writeFile(config, text.toUtf8());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // With -d tinyproxy stays in the foreground, so m_process is the proxy itself and
        // terminate() in the destructor reaches it.
        m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
        QElapsedTimer waited;
        waited.start();
        // A started process isn't yet a listening one, so the port is tried until it answers. A
        // refused attempt is followed by a 50 ms pause.
        while (waited.elapsed() < 5000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200)) {
                m_ready = true;
                return;
            }
            QTest::qWait(50);
        }
    }
    ~Tinyproxy()
    {
        // The proxy gets up to three seconds to end by itself, before m_dir deletes the folder
        // with its configuration and log. If it is still running then, QProcess kills it on
        // destruction.
        m_process.terminate();
        m_process.waitForFinished(3000);
    }

    bool isReady() const { return m_ready; }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString logPath() const { return m_dir.path() + QStringLiteral("/tinyproxy.log"); }
    QString log() const
    {
        // A log that can't be opened reads as empty, so carried() then answers false.
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Requests that went through it, e.g. "GET http://127.0.0.1:1234/files/x".
    bool carried(const QString& path) const { return log().contains(path); }

private:
    // Declared first because the constructor builds paths in it, and so destroyed last, after the
    // process that writes there.
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_process;
    bool m_ready = false;
};

// One transfer whose body is only counted.
struct Counted {
    // Chunks the sink has taken; one that was put off is added when it is taken, not before.
    qint64 bytes = 0;
    HttpResult result;
};

// Transfers that run at once: how far each was when the first one was done.
struct Race {
    // Must be complete before the first transfer starts, since whichever finishes first walks
    // through all of it.
    std::vector<std::shared_ptr<Counted>> runs;
    // In the order of runs. Being empty is also the sign that no transfer has finished yet.
    std::vector<qint64> atFirstDone;
};

// Counts the body of url; the sink asks for each pauseEvery-th chunk again later (0: never), as a
// busy disk does.
QCoro::Task<void> fetchCounted(QByteArray url, std::shared_ptr<Counted> counted, Race* race, int pauseEvery)
{
    HttpRequest request;
    request.url = std::move(url);
    request.bodyStart = [](int, const HttpHeaders&) { return true; };
    // The resume function is handed over through takeResume, apart from the write callback that
    // needs it. Both lambdas share this box, so the sink finds whatever was put there last.
    auto resumeSink = std::make_shared<std::function<void()>>();
    auto calls = std::make_shared<int>(0);
    request.takeResume = [resumeSink](std::function<void()> resume) { *resumeSink = std::move(resume); };
    request.write = [counted, calls, pauseEvery, resumeSink](const char*, std::size_t size) {
        // With pauseEvery 0 the first condition ends the test, so there is no division by zero.
        // With 2, the second call is put off and the third taken. A value of 1 would put off every
        // call and the transfer would not end.
        if (pauseEvery > 0 && ++*calls % pauseEvery == 0) {
            // Resuming from a timer means it happens after this callback has returned its answer,
            // not from inside it. The captured pointer keeps the box alive until then.
            QTimer::singleShot(5, [resumeSink] { (*resumeSink)(); });
            return HttpRequest::Take::later;
        }
        counted->bytes += static_cast<qint64>(size);
        return HttpRequest::Take::taken;
    };
    counted->result = co_await HttpClient::instance().send(std::move(request));
    // The first transfer to finish takes the snapshot, its own full count included; later ones
    // find it filled and leave it alone.
    if (race && race->atFirstDone.empty()) {
        for (const auto& run : race->runs) {
            race->atFirstDone.push_back(run->bytes);
        }
    }
}

// QCoro tasks start running when they are created, so the transfers are already under way side by
// side. Awaiting them in turn just waits for the slowest. The vector is taken by value so that the
// tasks live in this coroutine's frame.
QCoro::Task<void> all(std::vector<QCoro::Task<void>> tasks)
{
    for (auto& task : tasks) {
        co_await std::move(task);
    }
}

} // namespace

class TestHttpLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_tree.isValid());
        m_services.start();
        test::useServices(m_services);
        // Sentry reports go to the simulated services, where proxyWithPassword() reads them back
        // as envelopes.
        SentryClient::instance().init(
            QString::fromStdString(m_services.sentryDsn("0123456789abcdef0123456789abcdef", "7")));
        QByteArray bytes(8 * kMB, Qt::Uninitialized);
        // The buffer starts uninitialized, so each byte has to be written here. The pattern
        // repeats every 251 bytes: index 1 gives 31, index 9 gives 279 % 251 = 28.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 31 % 251);
        }
        // Files are named after their size in bytes. limitIsSharedByParallelTransfers() asks for 6
        // MB divided by the number of transfers: 6291456, 3145728 or 1572864. A row with another
        // number of transfers needs its file here.
        for (qint64 size : {kMB, 6 * kMB, 3 * kMB, 6 * kMB / 4}) {
            test::writeFile(m_tree.path() + QStringLiteral("/%1.bin").arg(size), bytes.left(size));
        }
        test::writeFile(m_tree.path() + QStringLiteral("/small.txt"), "small file");
        m_services.addTree("net", m_tree.path().toStdString());
    }

    // Runs after each data row, also after a failed one, so a limit or proxy can't leak into the
    // next. The variables are cleared in both spellings because libcurl reads lower-case names
    // and, for some of them, upper-case ones.
    void cleanup()
    {
        HttpClient::instance().setRateLimit(0);
        HttpClient::instance().setProxy({});
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy"}) {
            qunsetenv(name);
        }
        test::resetServices(m_services);
    }

    // One budget for all transfers: together they get the limit, not the limit each, and each
    // about its share.
    void limitIsSharedByParallelTransfers_data()
    {
        QTest::addColumn<int>("transfers");
        QTest::addColumn<int>("pauseEvery");
        QTest::newRow("one") << 1 << 0;
        QTest::newRow("two") << 2 << 0;
        QTest::newRow("four") << 4 << 0;
        QTest::newRow("two whose sinks pause") << 2 << 2;
    }
    void limitIsSharedByParallelTransfers()
    {
        QFETCH(int, transfers);
        QFETCH(int, pauseEvery);
        // 6 MB at 3 MB/s should take two seconds, however many transfers share the work.
        const qint64 limit = 3 * kMB;
        const qint64 total = 6 * kMB;
        const QString file = QStringLiteral("/%1.bin").arg(total / transfers);
        HttpClient::instance().setRateLimit(limit);

        QElapsedTimer clock;
        clock.start();
        Race race;
        // The list is filled in a loop of its own because a task starts as soon as it is created
        // and may look at every entry.
        for (int i = 0; i < transfers; ++i) {
            race.runs.push_back(std::make_shared<Counted>());
        }
        std::vector<QCoro::Task<void>> tasks;
        for (const auto& run : race.runs) {
            tasks.push_back(
                fetchCounted(m_services.treeUrl("net").c_str() + file.toUtf8(), run, &race, pauseEvery));
        }
        test::waitFor(all(std::move(tasks)));
        const double seconds = static_cast<double>(clock.elapsed()) / 1000;

        qint64 received = 0;
        for (const auto& run : race.runs) {
            QVERIFY2(run->result.outcome == HttpResult::Outcome::completed,
                     qPrintable(run->result.errorText));
            received += run->bytes;
        }
        QCOMPARE(received, total);
        const double rate = static_cast<double>(total) / seconds;
        // The bounds allow 1.79 to 2.5 seconds for the 6 MB. If each of two transfers had the
        // whole limit, they would be done in about one second and fail here.
        QVERIFY2(rate < 1.12 * static_cast<double>(limit) && rate > 0.8 * static_cast<double>(limit),
                 qPrintable(QStringLiteral("%1 bytes/s against a limit of %2").arg(rate).arg(limit)));
        const qint64 each = total / transfers;
        // When the first is done, the others must be past 60 percent: with two transfers, more
        // than 1887436 of 3145728 bytes. A client serving them one after the other would leave the
        // second near zero.
        for (qint64 bytes : race.atFirstDone) {
            QVERIFY2(bytes > each * 6 / 10,
                     qPrintable(QStringLiteral("%1 of %2 bytes").arg(bytes).arg(each)));
        }
    }

    // A new limit reaches the transfers that are running.
    void limitChangesRunningTransfers_data()
    {
        QTest::addColumn<qint64>("newLimit");
        QTest::newRow("raised") << 12 * kMB;
        // The cast matters: QTest wants the value's type to match the column's, and a bare 0 is an
        // int.
        QTest::newRow("lifted") << qint64(0);
    }
    void limitChangesRunningTransfers()
    {
        QFETCH(qint64, newLimit);
        HttpClient::instance().setRateLimit(kMB);
        QElapsedTimer clock;
        clock.start();
        auto run = std::make_shared<Counted>();
        // If the timer never fires, -1 remains and fails the lower bound below.
        qint64 atChange = -1;
        // Capturing locals by reference works because this function is still waiting for the
        // transfer when the timer fires.
        QTimer::singleShot(1000, this, [&] {
            atChange = run->bytes;
            HttpClient::instance().setRateLimit(newLimit);
        });
        test::waitFor(fetchCounted(m_services.treeUrl("net").c_str() + QByteArray("/") +
                                       QByteArray::number(6 * kMB) + ".bin",
                                   run, nullptr, 0));
        QCOMPARE(run->bytes, 6 * kMB);
        // A megabyte a second until the change, then much faster than that.
        QVERIFY2(atChange > kMB / 2 && atChange < kMB * 14 / 10, qPrintable(QString::number(atChange)));
        // At the first limit 6 MB would take six seconds. With one second at 1 MB/s and the other
        // 5 MB at 12 MB/s, it is about 1.4 seconds.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void proxyAddresses_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        using Kind = ProxySetting::Kind;
        QTest::newRow("http") << int(Kind::http) << "proxy.example"
                              << "http://proxy.example:3128";
        QTest::newRow("https") << int(Kind::https) << "proxy.example"
                               << "https://proxy.example:3128";
        // In libcurl's terms socks5h leaves the lookup of host names to the proxy, while socks5
        // does it locally.
        QTest::newRow("socks5 resolves names") << int(Kind::socks5) << "10.0.0.1"
                                               << "socks5h://10.0.0.1:3128";
        // An IPv6 address needs brackets, or its colons would run into the one before the port.
        // Brackets already typed in, as in the next row, are not doubled.
        QTest::newRow("IPv6") << int(Kind::http) << "::1"
                              << "http://[::1]:3128";
        QTest::newRow("IPv6 in brackets") << int(Kind::http) << "[::1]"
                                          << "http://[::1]:3128";
        QTest::newRow("system has none") << int(Kind::system) << "proxy.example"
                                         << "";
        QTest::newRow("direct has none") << int(Kind::direct) << "proxy.example"
                                         << "";
    }
    void proxyAddresses()
    {
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(QString, address);
        // User and password are filled in for each row although no expected address contains them:
        // the address has to come out without credentials.
        const ProxySetting proxy{.kind = ProxySetting::Kind(kind),
                                 .host = host,
                                 .port = 3128,
                                 .user = QStringLiteral("alice"),
                                 .password = QStringLiteral("pw")};
        QCOMPARE(proxy.address(), address);
    }

    // Which requests the proxy carries: the system's variables as libcurl reads them, no_proxy
    // among them, or the player's own proxy, which carries everything.
    void proxyRoutes_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("system http_proxy") << "system" << true;
        QTest::newRow("system, host in no_proxy") << "system no_proxy" << false;
        QTest::newRow("explicit, host in no_proxy") << "explicit no_proxy" << true;
        QTest::newRow("direct despite http_proxy") << "direct" << false;
    }
    void proxyRoutes()
    {
        QFETCH(QString, setting);
        QFETCH(bool, throughProxy);
        // Each row has a proxy of its own, so its log can't hold requests of an earlier row.
        Tinyproxy proxy;
        QVERIFY(proxy.isReady());
        qputenv("http_proxy", proxy.url().toUtf8());
        if (setting.endsWith(QLatin1String("no_proxy"))) {
            qputenv("no_proxy", "example.org,127.0.0.1");
        }
        if (setting.startsWith(QLatin1String("explicit"))) {
            // The variable then names a proxy that is not there.
            qputenv("http_proxy", "http://127.0.0.1:1");
            // If the variable still won over this setting, the requests would go to the dead port
            // and fail.
            HttpClient::instance().setProxy({.kind = ProxySetting::Kind::http,
                                             .host = QStringLiteral("127.0.0.1"),
                                             .port = proxy.port()});
        } else if (setting == QLatin1String("direct")) {
            HttpClient::instance().setProxy({.kind = ProxySetting::Kind::direct});
        }

        const QString base = QString::fromStdString(m_services.treeUrl("net"));
        // API calls and downloads are checked separately, since both have to follow the same proxy
        // setting.
        const ApiResult call = test::waitFor(ApiMethod::get(base + QStringLiteral("/small.txt")));
        QVERIFY(call.ok());
        QCOMPARE(call.response().data.toString(), QStringLiteral("small file"));
        QTemporaryDir target;
        DownloadRequest fetch;
        fetch.url = base + QStringLiteral("/1048576.bin");
        fetch.savePath = target.filePath(QStringLiteral("1.bin"));
        QCOMPARE(test::waitFor(download(std::move(fetch))).statusCode, 200);
        QCOMPARE(QFileInfo(target.filePath(QStringLiteral("1.bin"))).size(), kMB);

        // A client sends the whole URL to a plain HTTP proxy, so the log line contains base and
        // path together. A request that went straight to the server leaves no such line.
        QCOMPARE(proxy.carried(base + QStringLiteral("/small.txt")), throughProxy);
        QCOMPARE(proxy.carried(base + QStringLiteral("/1048576.bin")), throughProxy);
    }

    // A proxy that asks for a user name and password: the right ones pass, wrong ones fail with a
    // clear text, and the password shows up nowhere.
    void proxyWithPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("passes");
        QTest::newRow("right password") << "Sesame42x" << true;
        QTest::newRow("wrong password") << "Wrong77pass" << false;
    }
    void proxyWithPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, passes);
        Tinyproxy proxy(QStringLiteral("alice Sesame42x"));
        QVERIFY(proxy.isReady());
        // In place before the proxy is set, so that lines logged while the password is handed over
        // are caught too.
        LogCapture log;
        HttpClient::instance().setProxy({.kind = ProxySetting::Kind::http,
                                         .host = QStringLiteral("127.0.0.1"),
                                         .port = proxy.port(),
                                         .user = QStringLiteral("alice"),
                                         .password = password});
        const QString base = QString::fromStdString(m_services.treeUrl("net"));
        const ApiResult call = test::waitFor(ApiMethod::get(base + QStringLiteral("/small.txt")));
        ErrorModule::reportFailure(call);
        QStringList texts{call.reportText()};
        QTemporaryDir target;
        DownloadRequest fetch;
        fetch.url = base + QStringLiteral("/1048576.bin");
        fetch.savePath = target.filePath(QStringLiteral("1.bin"));
        // A refused download throws instead of returning a status, so each row has one legal way
        // through: 200 for the right password, DownloadError for the wrong one.
        try {
            QCOMPARE(test::waitFor(download(std::move(fetch))).statusCode, 200);
            QVERIFY(passes);
        } catch (const DownloadError& error) {
            QVERIFY2(!passes, qPrintable(error.text()));
            texts.append(error.text());
            // tinyproxy answers wrong credentials with 401, none at all with 407.
            QVERIFY2(error.message().startsWith(QLatin1String("[401]")) ||
                         error.message().startsWith(QLatin1String("[407]")),
                     qPrintable(error.text()));
        }
        QCOMPARE(call.ok(), passes);
        if (!passes) {
            QVERIFY(call.answer()->statusCode == 401 || call.answer()->statusCode == 407);
        }
        // Holds for both rows: tinyproxy logs a refused request too, which shows that the refusal
        // came from the proxy.
        QVERIFY(proxy.carried(base + QStringLiteral("/1048576.bin")));
        // Reports still on their way would be missing from envelopes(), so the flush has to finish
        // first.
        test::waitFor(SentryClient::instance().flush());
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            texts.append(QString::fromStdString(envelope.body));
        }
        texts.append(log.lines());
        // Without this, a capture that caught nothing would let the search below pass with no log
        // to look at.
        QVERIFY(!log.lines().isEmpty());
        for (const QString& text : texts) {
            QVERIFY2(!text.contains(password), qPrintable(text));
        }
    }

private:
    sim::Services m_services;
    QTemporaryDir m_tree;
};

QTEST_MAIN(TestHttpLimits)
#include "test_http_limits.moc"
