#include "app/patch/file_sync.h"

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUrl>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "app/app_log_categories.h"
#include "app/patch/download.h"
#include "app/patch/download_sink.h"
#include "app/patch/file_ops.h"
#include "app/patch/root_lock.h"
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
    QString path;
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
    absent,  // neither the target nor the temp folder's copy is there
    damaged, // its date and size match, but hashed it holds other bytes than the entry names
};

// Lists from this size on are looked at by several threads.
constexpr std::size_t kParallelFrom = 4096;

bool looksPartial(QByteArrayView name)
{
    return name.endsWith(".part") || name.endsWith(".part.note");
}

// The partial files and notes of a folder's current entries (chain: the entries, each index followed
// by the one in `next`) go: a run that broke off, or was killed, left them, and their bytes serve
// nothing now. Only a folder whose listing shows such a name is looked at further, so one without
// costs a listing; a name that is itself a listed file of the folder stays.
void removeStalePartials(const files::FolderHandle& folder, const PatchList::Entries& entries,
                         const std::vector<Found>& current, const std::vector<int>& next, int latest)
{
    bool any = false;
    folder.forEachName([&any](QByteArrayView name) {
        any = looksPartial(name);
        return !any;
    });
    if (!any) {
        return;
    }
    QSet<QByteArrayView> listed;
    for (int i = latest; i >= 0; i = next[static_cast<std::size_t>(i)]) {
        listed.insert(entries[static_cast<std::size_t>(i)].name);
    }
    for (int i = latest; i >= 0; i = next[static_cast<std::size_t>(i)]) {
        if (current[static_cast<std::size_t>(i)] != Found::current) {
            continue;
        }
        const QByteArray partial = DownloadSink::partialName(entries[static_cast<std::size_t>(i)].name);
        for (const QByteArray& name : {partial, partial + ".note"}) {
            if (!listed.contains(name)) {
                folder.removeName(name);
            }
        }
    }
}

// Which entries are current on disk, looked at before the run without a task per entry, which
// counts on long lists: the entries are chained by folder, each folder is opened once however its
// entries are spread over the list, and each file is looked up with one call in its folder. Beside
// the list this takes a few bytes per entry (the chains and the answers), never a record or a path
// of its own. The lookups are system calls and most of the time on a big list, so the folders are
// shared out between a few threads, which also read and check each entry. Anything doubtful is
// "no": the full handling of the entry then decides, reports and asks. Partial files of the current
// entries go on the way (removeStalePartials).
std::vector<Found> lookUpCurrentEntries(const QString& root, const PatchList& list, bool useTemp)
{
    const PatchList::Entries entries = list.entries();
    std::vector<Found> current(entries.size(), Found::unsure);
    // Per folder a chain of its entries: `latest` holds each chain's latest entry, `next` the one
    // before it. A line of fewer than five fields joins none: it is no entry to look for.
    std::vector<int> next(entries.size(), -1);
    std::vector<int> latest;
    QHash<QByteArrayView, int> chainOf;
    // Lists sorted by path name one folder many times in a row: that one is not looked up again.
    QByteArrayView lastFolder;
    int lastChain = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PatchEntry entry = entries[i];
        if (entry.fieldCount < 5) {
            continue;
        }
        if (lastChain < 0 || entry.folder != lastFolder) {
            const auto known = chainOf.constFind(entry.folder);
            if (known != chainOf.cend()) {
                lastChain = *known;
            } else {
                lastChain = static_cast<int>(latest.size());
                chainOf.insert(entry.folder, lastChain);
                latest.push_back(-1);
            }
            lastFolder = entry.folder;
        }
        int& last = latest[static_cast<std::size_t>(lastChain)];
        next[i] = last;
        last = static_cast<int>(i);
    }
    chainOf = {};
    std::atomic<std::size_t> nextChain{0};
    const auto lookUp = [&] {
        ListDates dates;
        for (std::size_t c; (c = nextChain.fetch_add(1)) < latest.size();) {
            const int first = latest[c];
            // Opened for the first entry that may be looked at: a folder no usable entry names is
            // never opened.
            std::optional<files::FolderHandle> targets;
            std::optional<files::FolderHandle> temps;
            QByteArrayView folder;
            bool anyCurrent = false;
            for (int i = first; i >= 0; i = next[static_cast<std::size_t>(i)]) {
                const PatchEntry entry = entries[static_cast<std::size_t>(i)];
                if (entry.problem()) {
                    continue;
                }
                const std::optional<qint64> seconds = dates.seconds(entry.date);
                if (!seconds) {
                    continue;
                }
                if (!targets) {
                    folder = entry.subfolder();
                    targets.emplace(root, folder);
                }
                const auto target = targets->timeAndSize(entry.name);
                std::optional<std::pair<qint64, qint64>> temp;
                if (useTemp &&
                    !(target && matches(LocalCopy{target->first, target->second}, entry, *seconds))) {
                    if (!temps) {
                        temps.emplace(root + QStringLiteral("/temp"), folder);
                    }
                    temp = temps->timeAndSize(entry.name);
                }
                // The same answers as the entry's own look at its paths would give.
                if (!target && !temp) {
                    current[static_cast<std::size_t>(i)] = Found::absent;
                } else if ((target && matches(LocalCopy{target->first, target->second}, entry, *seconds)) ||
                           (temp && matches(LocalCopy{temp->first, temp->second}, entry, *seconds))) {
                    current[static_cast<std::size_t>(i)] = Found::current;
                    anyCurrent = true;
                }
            }
            if (anyCurrent) {
                removeStalePartials(*targets, entries, current, next, first);
                // The temp folder's too where the look went into it: a run that saves there leaves
                // its partial files there.
                if (temps) {
                    removeStalePartials(*temps, entries, current, next, first);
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

QCoro::Task<std::vector<Found>> currentEntries(QString root, PatchList list, bool useTemp)
{
    if (list.size() < static_cast<int>(kParallelFrom)) {
        co_return lookUpCurrentEntries(root, list, useTemp);
    }
    // The thread's own: whatever becomes of this coroutine, the thread never reads freed memory.
    struct Lookup {
        QString root;
        PatchList list;
        bool useTemp = false;
        std::vector<Found> current;
    };
    auto lookup = std::make_shared<Lookup>(Lookup{std::move(root), std::move(list), useTemp, {}});
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    OnAnotherThread lookingUp(
        [lookup] { lookup->current = lookUpCurrentEntries(lookup->root, lookup->list, lookup->useTemp); });
    co_await lookingUp;
    co_return std::move(lookup->current);
}

QByteArray relativeBytes(const PatchEntry& entry)
{
    return entry.subfolder().toByteArray() + '/' + entry.name.toByteArray();
}

// The copy that stands for an entry: the target when it matches the entry, else, where the run saves
// into the temp folder, the temp folder's copy when that matches (it only waits to be moved into
// place), else whichever of the two is there; nullopt when neither is.
std::optional<LocalCopy> localCopy(const PatchEntry& entry, qint64 listSeconds, const QString& target,
                                   const QString& temp, bool useTemp)
{
    std::optional<LocalCopy> found;
    for (const QString* path : {&target, &temp}) {
        if (path == &temp && !useTemp) {
            break;
        }
        if (const auto info = file_ops::timeAndSize(*path)) {
            const LocalCopy copy{info->first, info->second, *path};
            if (matches(copy, entry, listSeconds)) {
                return copy;
            }
            if (!found) {
                found = copy;
            }
        }
    }
    return found;
}

qint64 listSecondsOf(const PatchEntry& entry)
{
    return formatDateTime(QString::fromUtf8(entry.date)).toSecsSinceEpoch();
}

// Files are read in blocks this large: few system calls, and the hash sets the pace.
constexpr qint64 kHashBlock = qint64(1) << 20;
// As many threads hash as look at a big list: the hash keeps a core busy per file, and on a disk
// that seeks more readers would only make the reads cross.
constexpr unsigned kHashThreads = 4;
constexpr std::chrono::milliseconds kHashReportEvery(100);

// The files a verifying run hashes, shared with the threads that hash them: whatever becomes of
// the run, no thread reads freed memory.
struct Hashing {
    struct File {
        std::size_t entry = 0;
        // The size the look found: what the progress counts for the file.
        qint64 size = 0;
        crypto::Sha256Digest digest{};
        QString path;
        // Until its bytes are found whole. Written by the one thread that hashed the file, read once
        // every thread is through.
        bool damaged = true;
    };
    std::vector<File> files;
    qint64 total = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<qint64> hashed{0};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> running{0};
};

// Whether the copy the look found (the target when a file is there, else the temp folder's) holds
// the bytes its entry names. One that cannot be read to its end does not: it is fetched again.
// counted: the bytes of it added to the progress.
bool holdsListedBytes(Hashing& hashing, const Hashing::File& file, char* buffer, qint64& counted)
{
    QFile copy(file.path);
    // Unbuffered: the blocks go from the system straight into the hash's buffer.
    if (!copy.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCWarning(lcPatch).noquote() << "cannot read" << copy.fileName()
                                     << "to hash it:" << copy.errorString();
        return false;
    }
#ifndef _WIN32
    // Read once from start to end: the system may read far ahead and drop the pages behind.
    ::posix_fadvise(copy.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    crypto::Sha256 hash;
    for (;;) {
        if (hashing.stop.load(std::memory_order_relaxed)) {
            return false;
        }
        const qint64 read = copy.read(buffer, kHashBlock);
        if (read < 0) {
            qCWarning(lcPatch).noquote()
                << "cannot read" << copy.fileName() << "to hash it:" << copy.errorString();
            return false;
        }
        if (read == 0) {
            break;
        }
        // A file that grew since the look holds other bytes whatever follows.
        if (read > file.size - counted) {
            return false;
        }
        hash.update(buffer, static_cast<std::size_t>(read));
        counted += read;
        hashing.hashed.fetch_add(read, std::memory_order_relaxed);
    }
    return counted == file.size && hash.finish() == file.digest;
}

// One hashing thread: file after file, as long as there are any and the run goes on.
void hashFiles(Hashing& hashing) noexcept
{
    try {
        const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBlock);
        for (std::size_t i;
             !hashing.stop.load(std::memory_order_relaxed) &&
             (i = hashing.next.fetch_add(1, std::memory_order_relaxed)) < hashing.files.size();) {
            Hashing::File& file = hashing.files[i];
            qint64 counted = 0;
            file.damaged = !holdsListedBytes(hashing, file, buffer.get(), counted);
            // What a file cut short left unread is done with all the same: the progress reaches its
            // end, unless the run stops here.
            if (!hashing.stop.load(std::memory_order_relaxed)) {
                hashing.hashed.fetch_add(file.size - counted, std::memory_order_relaxed);
            }
        }
    } catch (const std::exception& e) {
        // Out of memory: the other threads take the files on, and one none could hash is fetched.
        qCWarning(lcPatch) << "a hashing thread gave up:" << e.what();
    }
}

// Hashes the files on threads of their own, as many as kHashThreads and no more than there are
// files, and resumes the waiting coroutine from the event loop once the last one is through.
class HashOnThreads {
public:
    explicit HashOnThreads(std::shared_ptr<Hashing> hashing)
        : m_hashing(std::move(hashing))
    {
    }
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting)
    {
        const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
        const std::size_t threads = std::min<std::size_t>({kHashThreads, cores, m_hashing->files.size()});
        // Held here until every thread is started, so that none resumes the run before.
        m_hashing->running.store(1);
        for (std::size_t t = 0; t < threads; ++t) {
            m_hashing->running.fetch_add(1);
            try {
                std::thread([hashing = m_hashing, waiting] {
                    hashFiles(*hashing);
                    if (hashing->running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                        resumeFromEventLoop(waiting);
                    }
                }).detach();
            } catch (const std::system_error&) {
                m_hashing->running.fetch_sub(1);
                if (t == 0) {
                    throw;
                }
                break;
            }
        }
        // False when every thread is through already: the run goes on at once.
        return m_hashing->running.fetch_sub(1, std::memory_order_acq_rel) != 1;
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Hashing> m_hashing;
};

// Makes an entry from the copy the previous version kept under another name: copied beside the
// save path and renamed over it, with the list's date, its bytes checked against the entry's hash
// where it names one. False when that copy is not there as listed or anything fails: the entry is
// then fetched.
QCoro::Task<bool> copyRenamed(const SyncJob& job, const PatchEntry& entry, const QString& from,
                              const QString& savePath)
{
    struct Copy {
        QString source;
        QString savePath;
        qint64 seconds = 0;
        std::optional<qint64> size;
        std::optional<crypto::Sha256Digest> digest;
        QString failure;
    };
    auto copy = std::make_shared<Copy>();
    try {
        file_ops::checkNoLinkBelow(job.root, from.section(QLatin1Char('/'), 0, -2));
        copy->source = job.root + from;
        copy->savePath = savePath;
        copy->seconds = listSecondsOf(entry);
        copy->size = entry.size;
        copy->digest = entry.sha256();
    } catch (const std::exception& e) {
        qCInfo(lcPatch).noquote() << "fetching" << printable(entry.relativePath())
                                  << "instead of copying it:" << e.what();
        co_return false;
    }
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    OnAnotherThread copying([copy] {
        const auto source = files::timeAndSize(copy->source);
        if (!source || source->first != copy->seconds || (copy->size && *copy->size != source->second)) {
            copy->failure = QStringLiteral("the previous copy is not the listed one");
            return;
        }
        QFile in(copy->source);
        QSaveFile out(copy->savePath);
        if (!in.open(QIODevice::ReadOnly) || !QDir().mkpath(QFileInfo(copy->savePath).absolutePath()) ||
            !out.open(QIODevice::WriteOnly)) {
            copy->failure = in.isOpen() ? out.errorString() : in.errorString();
            return;
        }
        crypto::Sha256 hash;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBlock);
        for (qint64 read; (read = in.read(buffer.get(), kHashBlock)) != 0;) {
            if (read < 0 || out.write(buffer.get(), read) != read) {
                copy->failure = read < 0 ? in.errorString() : out.errorString();
                return;
            }
            hash.update(buffer.get(), static_cast<std::size_t>(read));
        }
        if (copy->digest && hash.finish() != *copy->digest) {
            copy->failure = QStringLiteral("the previous copy holds other bytes than the list names");
            return;
        }
        // Flushed and closed by the commit before the date is set: a later write would move it.
        if (!out.commit() || !files::setModificationTime(copy->savePath, copy->seconds)) {
            copy->failure = QStringLiteral("cannot write ") + copy->savePath;
            QFile::remove(copy->savePath);
        }
    });
    co_await copying;
    if (!copy->failure.isEmpty()) {
        qCInfo(lcPatch).noquote() << "fetching" << printable(entry.relativePath()) << "instead of copying"
                                  << printable(from) + QLatin1Char(':') << copy->failure;
        co_return false;
    }
    qCInfo(lcPatch).noquote() << "made" << printable(entry.relativePath()) << "from" << printable(from);
    co_return true;
}

// A verifying run's look at the present files' bytes: each file found current whose entry names its
// content is hashed, and one holding other bytes becomes damaged. False when the run was paused
// meanwhile.
QCoro::Task<bool> markDamaged(const SyncJob& job, std::vector<Found>& found,
                              std::shared_ptr<CancelToken> stop)
{
    auto hashing = std::make_shared<Hashing>();
    const PatchList::Entries entries = job.list.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (found[i] != Found::current) {
            continue;
        }
        const PatchEntry entry = entries[i];
        const std::optional<crypto::Sha256Digest> digest = entry.sha256();
        if (!digest) {
            continue;
        }
        const QString relative = entry.relativePath();
        const QString target = job.root + relative;
        const QString temp = job.root + QStringLiteral("/temp") + relative;
        const std::optional<LocalCopy> copy =
            localCopy(entry, listSecondsOf(entry), target, temp, job.useTemp);
        // A current copy has the entry's size; one without a size in the list has its own.
        const qint64 size = entry.size.value_or(copy ? copy->size : 0);
        hashing->files.push_back(Hashing::File{i, size, *digest, copy ? copy->path : target});
        hashing->total += size;
    }
    if (hashing->files.empty()) {
        co_return true;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 shown = -1;
    const auto show = [&job, &shown, hashing] {
        const qint64 done = hashing->hashed.load(std::memory_order_relaxed);
        if (done != shown && job.onVerifyProgress) {
            shown = done;
            job.onVerifyProgress(done, hashing->total);
        }
    };
    QTimer ticker;
    ticker.setInterval(kHashReportEvery);
    QObject::connect(&ticker, &QTimer::timeout, show);
    // The threads cannot listen to the token: they look at this flag between blocks.
    QObject::connect(stop.get(), &CancelToken::cancelled, &ticker, [hashing] { hashing->stop.store(true); });
    if (stop->isCancelled()) {
        hashing->stop.store(true);
    }
    show();
    ticker.start();
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    HashOnThreads hashingDone(hashing);
    co_await hashingDone;
    ticker.stop();
    show();
    if (hashing->stop.load()) {
        co_return false;
    }
    int damaged = 0;
    for (const Hashing::File& file : hashing->files) {
        if (file.damaged) {
            found[file.entry] = Found::damaged;
            ++damaged;
            qCWarning(lcPatch).noquote()
                << "not the listed bytes, fetched again:" << printable(entries[file.entry].relativePath());
        }
    }
    qCInfo(lcPatch).noquote() << "hashed" << hashing->files.size() << "files," << hashing->total << "bytes in"
                              << clock.elapsed() << "ms;" << damaged << "damaged";
    co_return true;
}

} // namespace

// One run over a list, shared by its workers (all on the event loop's thread). Entries start in list
// order, up to `jobs` at once; their outcomes are taken in list order too, so the file count, the
// questions and the result are those of a run that fetched one file after the other.
struct FileSync::Run {
    explicit Run(const SyncJob& job)
        : job(job)
        , stop(std::make_shared<CancelToken>())
    {
        for (const RenamedEntry& renamed : job.renamed) {
            renamedFrom.emplace(renamed.index, &renamed);
        }
        sent.resize(static_cast<std::size_t>(job.list.size()));
    }

    const SyncJob& job;
    std::vector<Found> current;
    // Entries the previous version held under another name, by index.
    std::unordered_map<std::size_t, const RenamedEntry*> renamedFrom;
    // Cancelled by a pause, and once the run's end is decided: transfers still in flight then stop.
    std::shared_ptr<CancelToken> stop;
    std::size_t next = 0;      // the next entry to start
    std::size_t committed = 0; // the first entry whose outcome was not taken yet
    // Outcomes of the entries from `committed` up to `next`; empty while in flight.
    std::deque<std::optional<EntryOutcome>> window;
    // The files in transfer, by entry: the oldest one is the one the progress shows.
    std::map<std::size_t, FileProgress> inFlight;
    // The entries sent to be fetched in this run, one bit each: a later entry of one's path is
    // looked at again, what the look before the run found of it being out of date.
    std::vector<bool> sent;
    bool anySent = false;
    // The entries whose path an earlier entry names too, with the latest such one: worked out when
    // an entry is first sent, and never on a run that fetches nothing.
    std::optional<std::vector<std::pair<int, int>>> earlierOfPath;
    // The paths in transfer: a later entry of the same path waits for it.
    QSet<QByteArray> busy;
    std::vector<QCoro::Task<void>> workers;
    int working = 0;
    bool stopping = false; // a pause or a failure came: no entry starts any more
    bool decided = false;  // the run's end is known: later outcomes change nothing
    int last = -1;
    bool cancelled = false;
    bool retry = false;
    // Bytes received over the network, and still to fetch (-1: unknown).
    qint64 received = 0;
    qint64 left = -1;

    // The counts of one entry's transfer: counted is how many of its bytes are in the tally.
    void transferred(qint64& counted, qint64 bytes)
    {
        received += std::max<qint64>(0, bytes - counted);
        shrinkLeft(bytes - counted);
        counted = bytes;
    }
    void resumed(qint64& counted, qint64 offset)
    {
        shrinkLeft(offset);
        counted = offset;
    }
    void restarted(qint64& counted)
    {
        shrinkLeft(-counted);
        counted = 0;
    }
    // An entry is over: whatever of its size did not arrive through the progress is not to be
    // fetched any more.
    void settle(const PatchEntry& entry, qint64 counted)
    {
        if (entry.size) {
            shrinkLeft(*entry.size - counted);
        }
    }
    void shrinkLeft(qint64 bytes)
    {
        if (left >= 0) {
            left = std::max<qint64>(0, left - bytes);
        }
    }

    // Whether an earlier entry of the entry's path was sent to be fetched in this run.
    bool pathSentBefore(std::size_t index)
    {
        if (!anySent) {
            return false;
        }
        if (!earlierOfPath) {
            earlierOfPath = job.list.repeatedPaths();
        }
        for (int at = static_cast<int>(index);;) {
            const auto earlier =
                std::lower_bound(earlierOfPath->begin(), earlierOfPath->end(), std::pair(at, -1));
            if (earlier == earlierOfPath->end() || earlier->first != at) {
                return false;
            }
            at = earlier->second;
            if (sent[static_cast<std::size_t>(at)]) {
                return true;
            }
        }
    }

    void showProgress(std::size_t index, const FileProgress& file)
    {
        inFlight[index] = file;
        if (job.onFileProgress) {
            FileProgress shown = inFlight.begin()->second;
            shown.runReceived = received;
            shown.runLeft = left;
            job.onFileProgress(shown);
        }
    }
};

namespace {

// Waits for a while, or less when the token is cancelled meanwhile. Copied into the await as QCoro
// does with awaitables: the timer is shared.
class PauseableDelay {
public:
    PauseableDelay(std::chrono::milliseconds delay, CancelToken* token)
        : m_state(std::make_shared<State>())
    {
        m_state->delay = delay;
        m_state->token = token;
    }
    bool await_ready() const noexcept { return m_state->token->isCancelled(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        const auto done = [state = m_state.get(), waiting] {
            if (std::exchange(state->resumed, true)) {
                return;
            }
            state->timer.stop();
            QObject::disconnect(state->cancelled);
            resumeFromEventLoop(waiting);
        };
        m_state->timer.setSingleShot(true);
        // Not early: a coarse timer may fire a twentieth before its time.
        m_state->timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_state->timer, &QTimer::timeout, done);
        m_state->cancelled = QObject::connect(m_state->token, &CancelToken::cancelled, &m_state->timer, done);
        m_state->timer.start(m_state->delay);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        std::chrono::milliseconds delay{0};
        CancelToken* token = nullptr;
        QTimer timer;
        QMetaObject::Connection cancelled;
        bool resumed = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace

QCoro::Task<DownloadResult> FileSync::startDownload(SyncJob job)
{
    const std::shared_ptr<RootLock> lock = job.rootLock ? job.rootLock : RootLock::take(job.root);
    if (!lock) {
        co_return DownloadResult::busy;
    }
    const int total = job.list.size();
    if (total == 0 && job.onFileCount) {
        job.onFileCount(0, 0);
    }
    Run run(job);
    if (job.cancelToken) {
        if (job.cancelToken->isCancelled()) {
            run.stop->cancel();
        }
        QObject::connect(job.cancelToken.get(), &CancelToken::cancelled, run.stop.get(),
                         &CancelToken::cancel);
    }
    if (!job.force) {
        run.current = co_await currentEntries(job.root, job.list, job.useTemp);
        if (job.verify) {
            const bool hashed = co_await markDamaged(job, run.current, run.stop);
            if (!hashed) {
                co_await job.questions->paused();
                co_return DownloadResult::cancel;
            }
        }
    }
    const PatchList::Entries entries = job.list.entries();
    run.left = 0;
    for (std::size_t i = 0; i < entries.size() && run.left >= 0; ++i) {
        if (job.force || run.current[i] != Found::current) {
            const std::optional<qint64> size = entries[i].size;
            run.left = size ? run.left + *size : -1;
        }
    }
    run.working = 1;
    run.workers.push_back(work(run));
    // Workers start further workers; each is awaited, whatever the order they end in.
    for (std::size_t w = 0; w < run.workers.size(); ++w) {
        QCoro::Task<void> worker = std::move(run.workers[w]);
        co_await worker;
    }
    if (run.retry) {
        co_return DownloadResult::retry;
    }
    if (run.cancelled) {
        co_return DownloadResult::cancel;
    }
    co_return total == run.last + 1 ? DownloadResult::success : DownloadResult::failed;
}

QCoro::Task<void> FileSync::work(Run& run)
{
    const PatchList::Entries entries = run.job.list.entries();
    const int jobs = std::clamp(run.job.jobs, 1, 8);
    while (!run.stopping && run.next < entries.size()) {
        const std::size_t index = run.next;
        const Found found = run.job.force ? Found::unsure : run.current[index];
        const bool seenBefore = run.pathSentBefore(index);
        // A current entry goes by without its line being read.
        if (found == Found::current && !seenBefore) {
            ++run.next;
            run.window.emplace_back(
                EntryOutcome{EntryOutcome::Kind::done, run.job.list.position(index), std::nullopt});
            if (run.window.size() == 1 && takeDone(run)) {
                co_await takeOutcomes(run);
            }
            continue;
        }
        const PatchEntry entry = entries[index];
        const QByteArray relative = relativeBytes(entry);
        if (run.busy.contains(relative)) {
            // The worker fetching that path takes this entry up when it is done.
            break;
        }
        ++run.next;
        run.sent[index] = true;
        run.anySent = true;
        run.busy.insert(relative);
        run.window.emplace_back();
        if (run.working < jobs && run.next < entries.size()) {
            ++run.working;
            run.workers.push_back(work(run));
        }
        EntryOutcome outcome = co_await fetch(run.job, entry, found == Found::absent && !seenBefore,
                                              found == Found::damaged && !seenBefore, &run, index);
        run.busy.remove(relative);
        run.inFlight.erase(index);
        if (outcome.kind != EntryOutcome::Kind::done) {
            run.stopping = true;
        }
        if (index >= run.committed) {
            run.window[index - run.committed] = std::move(outcome);
            if (takeDone(run)) {
                co_await takeOutcomes(run);
            }
        }
    }
    --run.working;
}

bool FileSync::takeDone(Run& run)
{
    // Without a coroutine: a long list of current entries passes through here one by one.
    while (!run.decided && !run.window.empty() && run.window.front() &&
           run.window.front()->kind == EntryOutcome::Kind::done) {
        run.last = run.window.front()->position;
        run.window.pop_front();
        ++run.committed;
        if (run.job.onFileCount) {
            run.job.onFileCount(run.job.list.size(), run.last + 1);
        }
    }
    return !run.decided && !run.window.empty() && run.window.front();
}

QCoro::Task<void> FileSync::takeOutcomes(Run& run)
{
    const int total = run.job.list.size();
    while (!run.decided && !run.window.empty() && run.window.front()) {
        const EntryOutcome outcome = std::move(*run.window.front());
        run.window.pop_front();
        ++run.committed;
        switch (outcome.kind) {
        case EntryOutcome::Kind::done:
            run.last = outcome.position;
            if (run.job.onFileCount) {
                run.job.onFileCount(total, run.last + 1);
            }
            break;
        case EntryOutcome::Kind::cancelled:
            run.decided = true;
            co_await run.job.questions->paused();
            run.cancelled = true;
            break;
        case EntryOutcome::Kind::failed:
            run.decided = true;
            // The transfers still in flight end here; a large file's bytes so far are kept.
            run.stop->cancel();
            if (co_await run.job.questions->goOnAfterFailure(*outcome.failure)) {
                run.retry = true;
            } else {
                run.cancelled = true;
            }
            break;
        }
    }
}

QCoro::Task<EntryOutcome> FileSync::downLoadEachFile(const SyncJob& job, const PatchEntry& entry)
{
    co_return co_await fetch(job, entry, false, false, nullptr, 0);
}

QCoro::Task<EntryOutcome> FileSync::fetch(const SyncJob& job, const PatchEntry& entry, bool knownAbsent,
                                          bool damaged, Run* run, std::size_t index)
{
    // Bytes of this entry counted into the run's tally so far.
    qint64 counted = 0;
    std::exception_ptr failure;
    std::optional<int> errorNumber;
    bool contentMismatch = false;
    QString savePath;
    try {
        if (const std::optional<QString> problem = entry.problem()) {
            throw std::invalid_argument(problem->toStdString());
        }
        const QString relative = entry.relativePath();
        const QString target = job.root + relative;
        const QString temp = job.root + QStringLiteral("/temp") + relative;

        // A damaged copy is fetched over whatever its date says.
        if (!job.force && !damaged && !knownAbsent) {
            const qint64 listSeconds = listSecondsOf(entry);
            const std::optional<LocalCopy> copy = localCopy(entry, listSeconds, target, temp, job.useTemp);
            if (copy && matches(*copy, entry, listSeconds)) {
                if (run) {
                    run->settle(entry, 0);
                }
                co_return EntryOutcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
            }
        }
        savePath = job.useTemp ? temp : target;
        // A planted link must not carry the file out of the root.
        file_ops::checkNoLinkBelow(job.root, (job.useTemp ? QStringLiteral("/temp") : QString()) +
                                                 QString::fromUtf8(entry.subfolder()));
        if (run && !job.force) {
            if (const auto renamed = run->renamedFrom.find(index); renamed != run->renamedFrom.end()) {
                if (co_await copyRenamed(job, entry, renamed->second->from, savePath)) {
                    run->settle(entry, 0);
                    co_return EntryOutcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
                }
            }
        }
        // Asked for without a condition: the entry is fetched because the copy here is not the
        // listed one, so "not modified since" could only be a wrong answer.
        DownloadRequest request;
        request.url = job.baseAddress + encodedPath(relative);
        request.savePath = savePath;
        request.expectedSize = entry.size;
        request.expectedHash = entry.sha256();
        request.trustedSourceOnly = true;
        request.cancelToken = run ? run->stop : job.cancelToken;
        // Small files start over; a large one continues where its bytes stopped.
        request.resumable = !entry.size || *entry.size >= DownloadSink::kKeepFrom;
        if (run || job.onFileProgress) {
            request.onProgress = [&job, &savePath, &counted, run, index](qint64 received, qint64 total) {
                if (run) {
                    run->transferred(counted, received);
                    run->showProgress(index, FileProgress{savePath, received, total, 0, -1});
                } else {
                    job.onFileProgress(FileProgress{savePath, received, total, 0, -1});
                }
            };
            request.onResumed = [&counted, run](qint64 offset) {
                if (run) {
                    run->resumed(counted, offset);
                }
            };
        }
        CancelToken* const token = request.cancelToken.get();
        std::optional<HttpResponse> response;
        for (std::size_t attempt = 0; !response; ++attempt) {
            try {
                response = co_await download(request);
            } catch (const DownloadError& e) {
                if (!e.isPassing() || attempt >= job.retryAfter.size() || (token && token->isCancelled())) {
                    throw;
                }
                qCInfo(lcPatch).noquote()
                    << "trying again in" << job.retryAfter[attempt].count() << "ms:" << e.message();
            }
            if (!response) {
                if (run) {
                    run->restarted(counted);
                }
                if (token) {
                    PauseableDelay delay(job.retryAfter[attempt], token);
                    co_await delay;
                    if (token->isCancelled()) {
                        throw DownloadError(DownloadError::Kind::cancelled, QStringLiteral("cancel"));
                    }
                } else {
                    co_await sleepFor(job.retryAfter[attempt]);
                }
            }
        }
        if (response->statusCode == 200) {
            try {
                if (!files::setModificationTime(savePath, listSecondsOf(entry))) {
                    qCWarning(lcPatch) << "cannot set the time of" << savePath;
                }
            } catch (const std::exception& e) {
                job.questions->report(QString::fromUtf8(e.what()) + QStringLiteral(" / ") + savePath);
            }
        } else {
            // Nothing was written: the entry is not in place, whatever the server thinks of it.
            throw DownloadError(DownloadError::Kind::transfer,
                                QStringLiteral("[%1] the server answered %1 where the file was asked for: %2")
                                    .arg(response->statusCode)
                                    .arg(request.url));
        }
        if (run) {
            run->settle(entry, counted);
        }
        co_return EntryOutcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::cancelled) {
            co_return EntryOutcome{EntryOutcome::Kind::cancelled, entry.position, std::nullopt};
        }
        errorNumber = e.errorNumber();
        contentMismatch = e.kind() == DownloadError::Kind::content;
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
    co_return EntryOutcome{EntryOutcome::Kind::failed, entry.position,
                           EntryFailure{text, errorNumber, savePath, contentMismatch}};
}

} // namespace velk
