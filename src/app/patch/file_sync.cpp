#include "app/patch/file_sync.h"

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QSet>
#include <QUrl>

#include "app/log.h"
#include "app/patch/download.h"
#include "app/patch/file_ops.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/cancel_token.h"
#include "platform/error_sink.h"
#include "platform/file_system.h"
#include "platform/task.h"

namespace velk {

namespace {

// The relative path as it goes into an address: every segment percent-encoded, so that a "#" or
// "?" in a name stays part of the name instead of starting a fragment or a query.
QString encodedPath(const QString& relative)
{
    QString encoded;
    for (const QString& segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        encoded += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return encoded;
}

struct LocalCopy {
    qint64 seconds = -1;
    qint64 size = -1;
};

// A copy is current when it carries the list's date and, where the list gives one, its size: a file
// cut short after its date was set must not pass for complete.
bool matches(const LocalCopy& copy, const PatchEntry& entry, qint64 listSeconds)
{
    return copy.seconds == listSeconds && (!entry.size || *entry.size == copy.size);
}

// What the look before the run found of an entry's file.
enum class Found : std::uint8_t {
    unsure, // a copy of another date or size, or a doubt: the entry's full handling decides
    current,
    absent, // neither the target nor the temp folder's copy is there
};

// Lists from this size on are looked at by several threads.
constexpr std::size_t kParallelFrom = 4096;

// Which entries are current on disk, looked at before the run without a task per entry, which
// counts on long lists: the entries are grouped by folder (each folder hashed once per entry), each
// folder is opened once however its entries are spread over the list, and each file is looked up
// with one call in its folder, its date read from the list's bytes. The lookups are system calls
// and most of the time on a big list, so the folders are shared out between a few threads. Anything
// doubtful is "no": the full handling of the entry then decides, reports and asks.
std::vector<Found> lookUpCurrentEntries(const QString& root, const PatchList& list)
{
    const std::vector<PatchEntry>& entries = list.entries();
    std::vector<Found> current(entries.size(), Found::unsure);
    std::vector<qint64> listSeconds(entries.size(), 0);
    // Per folder a chain of its entries: the table holds each chain's latest entry, `next` the one
    // before it.
    EntryTable chainOf(entries.size());
    std::vector<int> next(entries.size(), -1);
    std::vector<const int*> chains;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PatchEntry& entry = entries[i];
        if (entry.problem()) {
            continue;
        }
        const std::optional<qint64> seconds = listDateSeconds(entry.date);
        if (!seconds) {
            continue;
        }
        listSeconds[i] = *seconds;
        int& last = chainOf.slot(entries, &PatchEntry::folder, entry);
        if (last < 0) {
            chains.push_back(&last);
        }
        next[i] = last;
        last = static_cast<int>(i);
    }
    std::atomic<std::size_t> nextChain{0};
    const auto lookUp = [&] {
        for (std::size_t c; (c = nextChain.fetch_add(1)) < chains.size();) {
            const int latest = *chains[c];
            const QByteArrayView folder = entries[static_cast<std::size_t>(latest)].subfolder();
            const files::FolderHandle targets(root, folder);
            std::optional<files::FolderHandle> temps;
            for (int i = latest; i >= 0; i = next[static_cast<std::size_t>(i)]) {
                const PatchEntry& entry = entries[static_cast<std::size_t>(i)];
                auto copy = targets.timeAndSize(entry.name);
                if (!copy) {
                    if (!temps) {
                        temps.emplace(root + QStringLiteral("/temp"), folder);
                    }
                    copy = temps->timeAndSize(entry.name);
                }
                // The same answers as the entry's own look at its paths would give.
                if (!copy) {
                    current[static_cast<std::size_t>(i)] = Found::absent;
                } else if (matches(LocalCopy{copy->first, copy->second}, entry,
                                   listSeconds[static_cast<std::size_t>(i)])) {
                    current[static_cast<std::size_t>(i)] = Found::current;
                }
            }
        }
    };
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const unsigned helpers = entries.size() < kParallelFrom ? 0 : std::min(3U, cores - 1);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers; ++t) {
        threads.emplace_back(lookUp);
    }
    lookUp();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return current;
}

// Runs work on a thread of its own and resumes the waiting coroutine from the event loop once it is
// done, so the window stays responsive while a big list is looked at.
class OnAnotherThread {
public:
    explicit OnAnotherThread(std::function<void()> work)
        : m_work(std::move(work))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        std::thread([work = std::move(m_work), waiting] {
            work();
            resumeFromEventLoop(waiting);
        }).detach();
    }
    void await_resume() const noexcept {}

private:
    std::function<void()> m_work;
};

QCoro::Task<std::vector<Found>> currentEntries(QString root, PatchList list)
{
    if (list.size() < static_cast<int>(kParallelFrom)) {
        co_return lookUpCurrentEntries(root, list);
    }
    // The thread's own: whatever becomes of this coroutine, the thread never reads freed memory.
    struct Lookup {
        QString root;
        PatchList list;
        std::vector<Found> current;
    };
    auto lookup = std::make_shared<Lookup>(Lookup{std::move(root), std::move(list), {}});
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    OnAnotherThread lookingUp(
        [lookup] { lookup->current = lookUpCurrentEntries(lookup->root, lookup->list); });
    co_await lookingUp;
    co_return std::move(lookup->current);
}

QByteArray relativeBytes(const PatchEntry& entry)
{
    return entry.subfolder().toByteArray() + '/' + entry.name.toByteArray();
}

// The local copy: the target if a file is there, else the temp folder's; nullopt when neither.
std::optional<LocalCopy> localCopy(const QString& target, const QString& temp)
{
    for (const QString* path : {&target, &temp}) {
        if (const auto info = file_ops::timeAndSize(*path)) {
            return LocalCopy{info->first, info->second};
        }
    }
    return std::nullopt;
}

qint64 listSecondsOf(const PatchEntry& entry)
{
    return formatDateTime(QString::fromUtf8(entry.date)).toSecsSinceEpoch();
}

} // namespace

// The run's bytes: received over the network, and still to fetch.
struct FileSync::RunTally {
    qint64 received = 0;
    qint64 left = -1;

    // An entry is over (fetched, not modified, or found current): whatever of its size did not
    // arrive through the progress calls is not to be fetched any more.
    void settle(const PatchEntry& entry, qint64 counted)
    {
        if (left >= 0 && entry.size) {
            left = std::max<qint64>(0, left - std::max<qint64>(0, *entry.size - counted));
        }
    }
};

QCoro::Task<DownloadResult> FileSync::startDownload(SyncJob job)
{
    int last = -1;
    bool cancelled = false;
    bool retry = false;
    const int total = job.list.size();
    if (total == 0 && job.onFileCount) {
        job.onFileCount(0, 0);
    }
    std::vector<Found> current;
    if (!job.force) {
        current = co_await currentEntries(job.root, job.list);
    }
    const std::vector<PatchEntry>& entries = job.list.entries();
    RunTally tally;
    tally.left = 0;
    for (std::size_t i = 0; i < entries.size() && tally.left >= 0; ++i) {
        if (job.force || current[i] != Found::current) {
            tally.left = entries[i].size ? tally.left + *entries[i].size : -1;
        }
    }
    // The files handled in this run: a later entry of the same path (a list that names a file
    // twice) is looked at again, not taken as current from before the run.
    QSet<QByteArray> handled;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (cancelled || retry) {
            break;
        }
        const PatchEntry& entry = entries[i];
        EntryOutcome outcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
        const Found found = job.force ? Found::unsure : current[i];
        QByteArray relative;
        bool seenBefore = false;
        if (!handled.isEmpty()) {
            relative = relativeBytes(entry);
            seenBefore = handled.contains(relative);
        }
        if (found != Found::current || seenBefore) {
            handled.insert(relative.isNull() ? relativeBytes(entry) : relative);
            outcome = co_await fetch(job, entry, found == Found::absent && !seenBefore, &tally);
        }
        switch (outcome.kind) {
        case EntryOutcome::Kind::done:
            last = outcome.position;
            if (job.onFileCount) {
                job.onFileCount(total, last + 1);
            }
            break;
        case EntryOutcome::Kind::cancelled:
            co_await job.questions->paused();
            cancelled = true;
            break;
        case EntryOutcome::Kind::failed:
            if (co_await job.questions->goOnAfterFailure(*outcome.failure)) {
                retry = true;
            } else {
                cancelled = true;
            }
            break;
        }
    }
    if (retry) {
        co_return DownloadResult::retry;
    }
    if (cancelled) {
        co_return DownloadResult::cancel;
    }
    co_return total == last + 1 ? DownloadResult::success : DownloadResult::failed;
}

QCoro::Task<EntryOutcome> FileSync::downLoadEachFile(const SyncJob& job, const PatchEntry& entry,
                                                     bool knownAbsent)
{
    co_return co_await fetch(job, entry, knownAbsent, nullptr);
}

QCoro::Task<EntryOutcome> FileSync::fetch(const SyncJob& job, const PatchEntry& entry, bool knownAbsent,
                                          RunTally* tally)
{
    // Bytes of this entry counted into the run's tally so far.
    qint64 counted = 0;
    std::exception_ptr failure;
    std::optional<int> errorNumber;
    try {
        if (const std::optional<QString> problem = entry.problem()) {
            throw std::invalid_argument(problem->toStdString());
        }
        const QString relative = entry.relativePath();
        const QString target = job.root + relative;
        const QString temp = job.root + QStringLiteral("/temp") + relative;

        const std::optional<LocalCopy> copy = knownAbsent ? std::nullopt : localCopy(target, temp);
        if (!job.force && copy && matches(*copy, entry, listSecondsOf(entry))) {
            if (tally) {
                tally->settle(entry, 0);
            }
            co_return EntryOutcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
        }
        const QString savePath = job.useTemp ? temp : target;
        // A planted link must not carry the file out of the root.
        file_ops::checkNoLinkBelow(job.root, (job.useTemp ? QStringLiteral("/temp") : QString()) +
                                                 QString::fromUtf8(entry.subfolder()));
        DownloadRequest request;
        request.url = job.baseAddress + encodedPath(relative);
        request.savePath = savePath;
        if (!job.force && copy) {
            request.ifModifiedSince = writeDateTime(QDateTime::fromSecsSinceEpoch(copy->seconds));
        }
        request.expectedSize = entry.size;
        request.trustedSourceOnly = true;
        request.cancelToken = job.cancelToken;
        if (job.onFileProgress || tally) {
            request.onProgress = [&job, &savePath, &counted, tally](qint64 received, qint64 total) {
                FileProgress progress{savePath, received, total, 0, -1};
                if (tally) {
                    tally->received += received - counted;
                    if (tally->left >= 0) {
                        tally->left = std::max<qint64>(0, tally->left - (received - counted));
                    }
                    progress.runReceived = tally->received;
                    progress.runLeft = tally->left;
                }
                counted = received;
                if (job.onFileProgress) {
                    job.onFileProgress(progress);
                }
            };
        }
        const HttpResponse response = co_await download(std::move(request));
        if (response.statusCode == 200) {
            try {
                if (!files::setModificationTime(savePath, listSecondsOf(entry))) {
                    qCWarning(lcPatch) << "cannot set the time of" << savePath;
                }
            } catch (const std::exception& e) {
                job.questions->report(QString::fromUtf8(e.what()) + QStringLiteral(" / ") + savePath);
            }
        } else if (response.statusCode == 304) {
            qCInfo(lcPatch).noquote() << "not modified:" << relative;
        }
        if (tally) {
            tally->settle(entry, counted);
        }
        co_return EntryOutcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::cancelled) {
            co_return EntryOutcome{EntryOutcome::Kind::cancelled, entry.position, std::nullopt};
        }
        errorNumber = e.errorNumber();
        failure = std::current_exception();
    } catch (const FileError& e) {
        errorNumber = e.errorNumber();
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Named by the list's own folder and name: not every failure (an unreadable date, a refused
    // address) carries the file in its text.
    const QString folder = entry.folderText();
    const QString named =
        (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + entry.nameText();
    const QString text = printable(named + QStringLiteral(": ") + errors::describe(failure));
    qCWarning(lcPatch).noquote() << "cannot fetch" << text;
    co_return EntryOutcome{EntryOutcome::Kind::failed, entry.position, EntryFailure{text, errorNumber}};
}

} // namespace velk
