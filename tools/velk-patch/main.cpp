// velk-patch: brings a folder up to a patch list the way the launcher does, from the command line.
// The same engine as the launcher's; the questions it would ask the player are answered by flags.
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include "app/i18n/localizations.h"
#include "app/i18n/messages.h"
#include "app/patch/download.h"
#include "app/patch/file_sync.h"
#include "app/patch/transfer_rate.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/cancel_token.h"
#include "app/rest_api/http_client.h"
#include "options.h"
#include "platform/task.h"
#include "platform/time_zone.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {

// Whether the live progress line stands unfinished on the terminal.
bool g_liveLine = false;

// Lists and servers choose much of what is printed: their control characters never reach the
// terminal raw.
void print(FILE* stream, const QString& line)
{
    // Another line closes the live one, which stays as the last word on the progress so far.
    if (g_liveLine) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        g_liveLine = false;
    }
    std::fputs(printable(line).toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The engine's questions, answered as the flags say: continue after a failed file only when asked
// to. Each answer is printed with the question, as the launcher would have shown it.
class FlagQuestions : public SyncQuestions {
public:
    explicit FlagQuestions(bool continueOnError)
        : m_continueOnError(continueOnError)
    {
    }

    QCoro::Task<void> paused() override
    {
        print(stderr, Messages::text("defaultPauseMsg").replace(QLatin1Char('\n'), QLatin1Char(' ')));
        co_return;
    }

    QCoro::Task<bool> goOnAfterFailure(EntryFailure) override
    {
        m_failed = m_failed || !m_continueOnError;
        print(stderr, QStringLiteral("%1 -> %2")
                          .arg(Messages::text("errorDownload").replace(QLatin1Char('\n'), QLatin1Char(' ')),
                               m_continueOnError ? QStringLiteral("continue") : QStringLiteral("stop")));
        co_return m_continueOnError;
    }

    void report(QString text) override { print(stderr, QStringLiteral("note: ") + text); }

    // Whether the run stopped at a failed file (rather than being paused).
    bool stoppedAtFailure() const { return m_failed; }

private:
    bool m_continueOnError;
    bool m_failed = false;
};

// Ctrl+C and termination end the run through the event loop, so that the transfer in flight
// removes its partial file on the way out.
int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void endOnSignals(QCoreApplication& app)
{
    if (::pipe(g_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char number = 0;
        if (::read(g_signalPipe[0], &number, 1) == 1) {
            print(stderr, QStringLiteral("stopped: no partial file is left behind"));
            QCoreApplication::exit(128 + number);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The files handled, the speed and the time left while a run transfers, and before that, when the
// run verifies, the share of the present files hashed with its speed and time left. On a terminal
// one line is redrawn in place; into a file or a pipe go plain lines, one per file handled (a few a
// second at most) and one every few seconds while a large file goes on alone or the files are hashed.
class ProgressPrinter {
public:
    ProgressPrinter(bool quiet, bool terminal)
        : m_quiet(quiet)
        , m_terminal(terminal)
    {
        m_sinceLine.start();
    }

    void onProgress(const FileProgress& progress)
    {
        if (progress.runReceived > 0) {
            m_rate.add(progress.runReceived, progress.runLeft);
        }
        if (m_sinceLine.elapsed() >= (m_terminal ? kLiveIntervalMs : kLongFileIntervalMs)) {
            show();
        }
    }

    void onVerifyProgress(qint64 done, qint64 total)
    {
        m_hashRate.add(done, total - done);
        const bool last = done == total;
        if (m_quiet ||
            !(last || m_sinceLine.elapsed() >= (m_terminal ? kLiveIntervalMs : kLongFileIntervalMs))) {
            return;
        }
        // Whole percents, and 100 only once every byte is through.
        const qint64 percent = total > 0 ? done * 100 / total : 100;
        QString line = QStringLiteral("[hashed %1%]").arg(percent);
        const TransferRate::Reading reading = m_hashRate.reading();
        if (reading.bytesPerSecond) {
            line += QLatin1Char(' ') + rateText(*reading.bytesPerSecond);
        }
        if (reading.secondsLeft && !last) {
            line += QStringLiteral(" \u00B7 ") + timeLeftText(*reading.secondsLeft);
        }
        // The last one stays: the transfers' lines come below it.
        put(line, last);
    }

    void onFileCount(int total, int done)
    {
        m_total = total;
        m_done = done;
        if (done == total || m_sinceLine.elapsed() >= (m_terminal ? kLiveIntervalMs : kFileIntervalMs)) {
            show();
        }
    }

    // The live line is finished with a line break before the summary.
    void finish()
    {
        if (g_liveLine) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            g_liveLine = false;
        }
    }

private:
    // A terminal redraws often enough to look alive; a log gets a line per file, or a line now and
    // then while one large file goes on.
    static constexpr qint64 kLiveIntervalMs = 100;
    static constexpr qint64 kFileIntervalMs = 200;
    static constexpr qint64 kLongFileIntervalMs = 3000;

    void show()
    {
        if (m_quiet || m_total < 0) {
            return;
        }
        QString line = QStringLiteral("[%1/%2]").arg(m_done).arg(m_total);
        const TransferRate::Reading reading = m_rate.reading();
        if (reading.bytesPerSecond) {
            line += QLatin1Char(' ') + rateText(*reading.bytesPerSecond);
        }
        if (reading.secondsLeft) {
            line += QStringLiteral(" \u00B7 ") + timeLeftText(*reading.secondsLeft);
        }
        put(line, false);
    }

    // final: the line is not drawn over by the next one on a terminal.
    void put(const QString& line, bool final)
    {
        m_sinceLine.restart();
        if (!m_terminal) {
            print(stdout, line);
            return;
        }
        // Back to the start of the line and clear what a longer line before left.
        std::fputs(("\r" + line + QStringLiteral("\x1b[K")).toUtf8().constData(), stdout);
        g_liveLine = !final;
        if (final) {
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }

    bool m_quiet;
    bool m_terminal;
    int m_total = -1;
    int m_done = 0;
    TransferRate m_rate;
    TransferRate m_hashRate;
    QElapsedTimer m_sinceLine;
};

struct SyncOptions {
    QString listUrl;
    QString folder;
    QString scratch;
    bool force = false;
    bool useTemp = false;
    bool verify = false;
    bool continueOnError = false;
    bool quiet = false;
    int jobs = 1;
    qint64 maxListBytes = build::kMaxListBytes;
};

QCoro::Task<int> sync(SyncOptions options)
{
    QElapsedTimer clock;
    clock.start();
    const QString listPath = options.scratch + QStringLiteral("/patch_list.txt");
    PatchList list;
    try {
        DownloadRequest request = DownloadRequest::forList(options.listUrl, listPath, nullptr);
        request.maxListBytes = options.maxListBytes;
        co_await download(std::move(request));
        list = PatchList::read(listPath, options.maxListBytes);
    } catch (const std::exception& e) {
        print(stderr, QStringLiteral("cannot fetch the patch list: ") + QString::fromUtf8(e.what()));
        co_return 2;
    }
    if (list.headerCount() < 3) {
        print(stderr, QStringLiteral("the patch list has no header"));
        co_return 2;
    }

    // A line now and then, and the last one: a terminal cannot show 20,000 lines a second.
    ProgressPrinter progress(options.quiet, ::isatty(STDOUT_FILENO) == 1);
    // Named callbacks, not lambda temporaries inside the await (g++ 12 destroys those twice).
    const FileCountCallback onFileCount = [&](int total, int done) { progress.onFileCount(total, done); };
    const FileProgressCallback onFileProgress = [&](const FileProgress& file) { progress.onProgress(file); };
    const VerifyProgressCallback onVerifyProgress = [&](qint64 done, qint64 total) {
        progress.onVerifyProgress(done, total);
    };
    FlagQuestions answers(options.continueOnError);
    const SyncJob job{.root = QDir::cleanPath(QDir(options.folder).absolutePath()),
                      .baseAddress = list.baseAddress(),
                      .list = list,
                      .force = options.force,
                      .useTemp = options.useTemp,
                      .verify = options.verify,
                      .cancelToken = std::make_shared<CancelToken>(),
                      .questions = &answers,
                      .jobs = options.jobs,
                      .onFileProgress = onFileProgress,
                      .onFileCount = onFileCount,
                      .onVerifyProgress = onVerifyProgress};
    DownloadResult result = DownloadResult::retry;
    for (int run = 1; run <= 3 && result == DownloadResult::retry; ++run) {
        result = co_await FileSync::startDownload(job);
    }
    progress.finish();
    if (result == DownloadResult::busy) {
        print(stderr, QStringLiteral("another update of this folder is running: ") + job.root);
        co_return 3;
    }
    const char* names[] = {"success", "failed", "cancel", "retry", "busy"};
    // Stopping at a failed file is the engine's "cancel"; here it is what it was, a failure.
    if (result == DownloadResult::cancel && answers.stoppedAtFailure()) {
        result = DownloadResult::failed;
    }
    print(stdout, QStringLiteral("files: %1, result: %2, seconds: %3")
                      .arg(list.size())
                      .arg(QLatin1String(names[static_cast<int>(result)]))
                      .arg(static_cast<double>(clock.elapsed()) / 1000.0, 0, 'f', 3));
    co_return result == DownloadResult::success ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    velk::pinLocalTimeZone(); // before any thread exists: it sets TZ
    QCoreApplication app(argc, argv);
    // Details per subsystem on demand (QT_LOGGING_RULES="velk.net.debug=true"), quiet by default.
    QLoggingCategory::setFilterRules(QStringLiteral("velk.*.debug=false"));
    QCoreApplication::setApplicationName(QStringLiteral("velk-patch"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kProductVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Brings a folder up to a patch list, file by file.\n\n"
        "  velk-patch sync <patch-list-url> <folder>\n\n"
        "Exits with 0 when the folder is up to date, 1 when the run failed or was stopped, 2 when\n"
        "the options or the patch list cannot be used, and 3 when another update of the folder\n"
        "is running."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("sync"));
    parser.addPositionalArgument(QStringLiteral("patch-list-url"),
                                 QStringLiteral("Address of the patch list."));
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The folder to bring up to date."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Fetch every file, current or not."));
    const QCommandLineOption temp(QStringLiteral("temp"),
                                  QStringLiteral("Download into the folder's temp/ subfolder."));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Hash every file whose date and size match an entry that names its content "
                       "(sha256:), and fetch again those that hold other bytes."));
    const QCommandLineOption continueOnError(
        QStringLiteral("continue-on-error"),
        QStringLiteral("After a failed file, run the list again (three runs at most) "
                       "instead of stopping."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print only the summary."));
    const QCommandLineOption limitRate(
        QStringLiteral("limit-rate"),
        QStringLiteral("At most this many bytes a second for all transfers together, as curl writes it: "
                       "500K, 5M, 1G or plain bytes."),
        QStringLiteral("rate"));
    const QCommandLineOption jobs(QStringLiteral("jobs"), QStringLiteral("Files in flight at once, 1 to 8."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Go through this proxy: http://, https://, socks5:// or socks5h://, then "
                       "[user:password@]host[:port]. Without it, the proxy of http_proxy and the like."),
        QStringLiteral("url"));
    // For this tool's run alone: the launcher reads every list under the build's cap, whatever this says.
    const QCommandLineOption maxListSize(
        QStringLiteral("max-list-size"),
        QStringLiteral("The largest patch list taken, written as for --limit-rate (by default %1 bytes).")
            .arg(build::kMaxListBytes),
        QStringLiteral("size"));
    parser.addOptions({force, temp, verify, continueOnError, quiet, limitRate, jobs, proxy, maxListSize});
    parser.process(app);

    std::optional<qint64> rate = 0;
    if (parser.isSet(limitRate) && !(rate = patch_tool::parseRate(parser.value(limitRate)))) {
        print(stderr, QStringLiteral("--limit-rate: not a rate: \"%1\" (bytes a second, or a number with "
                                     "K, M, G or T, e.g. 500K or 5M)")
                          .arg(parser.value(limitRate)));
        return 2;
    }
    std::optional<qint64> listCap = build::kMaxListBytes;
    if (parser.isSet(maxListSize) && !(listCap = patch_tool::parseListCap(parser.value(maxListSize)))) {
        print(stderr, QStringLiteral("--max-list-size: not a size: \"%1\" (bytes, or a number with K, M or "
                                     "G, e.g. 256M; %2 bytes at most)")
                          .arg(parser.value(maxListSize))
                          .arg(PatchList::kLargestList));
        return 2;
    }
    const std::optional<int> jobCount = patch_tool::parseJobs(parser.value(jobs));
    if (!jobCount) {
        print(stderr, QStringLiteral("--jobs: a number from 1 to 8, not \"%1\"").arg(parser.value(jobs)));
        return 2;
    }
    if (parser.isSet(proxy)) {
        // The address may hold a password: it is never repeated.
        const std::optional<ProxySetting> setting = patch_tool::parseProxy(parser.value(proxy));
        if (!setting) {
            print(stderr, QStringLiteral("--proxy: not a proxy address (http://, https://, socks5:// or "
                                         "socks5h://, then [user:password@]host[:port])"));
            return 2;
        }
        HttpClient::instance().setProxy(*setting);
    }
    HttpClient::instance().setRateLimit(*rate);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 3 || arguments[0] != QLatin1String("sync")) {
        print(stderr, parser.helpText());
        return 2;
    }
    // The launcher speaks English; so does its command line.
    startTask(AppLocalizations::load(Locale{QStringLiteral("en"), QString()}).then([](AppLocalizations) {}));
    // Outlives the run however it ends.
    QTemporaryDir scratch;
    const SyncOptions options{.listUrl = arguments[1],
                              .folder = arguments[2],
                              .scratch = scratch.path(),
                              .force = parser.isSet(force),
                              .useTemp = parser.isSet(temp),
                              .verify = parser.isSet(verify),
                              .continueOnError = parser.isSet(continueOnError),
                              .quiet = parser.isSet(quiet),
                              .jobs = *jobCount,
                              .maxListBytes = *listCap};
    endOnSignals(app);
    startTask([](SyncOptions o) -> QCoro::Task<void> { QCoreApplication::exit(co_await sync(o)); }(options));
    return app.exec();
}
