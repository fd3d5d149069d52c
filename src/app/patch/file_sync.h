#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/patch/patch_list.h"
#include "app/patch/sync_questions.h"

namespace velk {

class CancelToken;
class RootLock;

// The outcome of one run over a patch list.
enum class DownloadResult {
    success, // every entry was handled
    failed,  // the run ended, but not at the list's last position
    cancel,  // paused, or the answer after a failed file was to stop
    retry,   // the answer after a failed file was to go on: run the list again
    busy,    // another update of the folder is running (RootLock): nothing was looked at or changed
};

// What became of one entry.
struct EntryOutcome {
    enum class Kind { done, cancelled, failed };
    Kind kind = Kind::done;
    int position = 0;
    std::optional<EntryFailure> failure;
};

// What a run is doing when it tells its progress.
enum class SyncPhase {
    fetching,  // entries arrive: the progress is the file in transfer
    verifying, // present files are hashed: the progress counts the bytes hashed of all to hash
};

// The file in transfer: where it is saved, its bytes received and in all; and, for the speed and the
// time left, the bytes the run has received over the network so far (all files) and those it still
// expects to fetch. While the run verifies, no file: received and total count the bytes hashed.
struct FileProgress {
    QString savePath;
    qint64 received = 0;
    qint64 total = 0;
    qint64 runReceived = 0;
    // -1 while unknown: an entry to fetch that gives no size.
    qint64 runLeft = -1;
    SyncPhase phase = SyncPhase::fetching;
};
using FileProgressCallback = std::function<void(const FileProgress& progress)>;
// Entries handled so far of all; called after each entry, and once with (0, 0) for an empty list.
using FileCountCallback = std::function<void(int total, int done)>;
// Bytes of the present files hashed so far, of all a verifying run hashes.
using VerifyProgressCallback = std::function<void(qint64 done, qint64 total)>;

// One run of the engine: which list, into which folder, and who hears of it.
struct SyncJob {
    // Local folder, forward slashes, no trailing slash.
    QString root;
    // Every file's address is this, followed by its relative path.
    QString baseAddress;
    PatchList list;
    // Fetch every file, current or not.
    bool force = false;
    // Save into root + "/temp"; a copy there that matches its entry counts as current (it waits to
    // be moved into place), whatever stands in the root.
    bool useTemp = false;
    // Before the run, hash each file whose date and size match an entry that names its content, and
    // fetch those holding other bytes as if they were missing. It reads those files whole: the
    // player's file check, not an update. Entries without a hash keep the date and size rule.
    bool verify = false;
    // Entries of `list` whose content the previous version held under another name: each is made
    // from that local copy when it is there as listed, and fetched otherwise.
    std::vector<RenamedEntry> renamed;
    // Cancelling it pauses the run. Owned by whoever may pause it; never shared between runs.
    std::shared_ptr<CancelToken> cancelToken;
    SyncQuestions* questions = nullptr;
    // Files in flight at once, each on a connection of its own (1 to 8). With one the run is strictly
    // one file after the other.
    int jobs = 1;
    // A transfer that failed on its way (the connection, a 5xx answer) is tried again after each of
    // these waits before its failure counts; a large file continues where its bytes stopped.
    std::vector<std::chrono::milliseconds> retryAfter{std::chrono::seconds(1), std::chrono::seconds(3)};
    FileProgressCallback onFileProgress;
    FileCountCallback onFileCount;
    // While a verifying run hashes: (0, total) before the first byte is read, then at most ten
    // times a second, and once more at the end. Never called when there is nothing to hash.
    VerifyProgressCallback onVerifyProgress;
    // The lock of root, held by a caller whose work on the folder goes on after the run. Without
    // one the run takes it for its own length, and ends `busy` at once when another update holds it.
    std::shared_ptr<RootLock> rootLock;
};

// The download engine: brings every entry of a patch list into a folder, one file after the other.
// A file whose local copy carries the list's date and size is not requested (unless a verifying
// run finds other bytes in it); a fetched file gets the list's date, so the next run knows it. Widgets,
// dialogs and the application's state are not its business: it returns outcomes, reports progress as numbers
// and asks through SyncQuestions.
class FileSync {
public:
    static QCoro::Task<DownloadResult> startDownload(SyncJob job);
    // Handles one entry. The local copy is looked at again here: the caller's quick check may have
    // passed it over for a reason this one reports. Its date and size decide, whatever job.verify.
    static QCoro::Task<EntryOutcome> downLoadEachFile(const SyncJob& job, const PatchEntry& entry);

private:
    struct Run;
    static QCoro::Task<void> work(Run& run);
    // Takes the outcomes that are in, in the list's order: done ones at once (true when a
    // pause or a failure comes next), the others with their question.
    static bool takeDone(Run& run);
    static QCoro::Task<void> takeOutcomes(Run& run);
    // knownAbsent: the look before the run found neither the target nor the temp folder's copy, so
    // they are not looked for a second time. damaged: the copy was hashed before the run and holds
    // other bytes than the entry names, so its date and size say nothing.
    static QCoro::Task<EntryOutcome> fetch(const SyncJob& job, const PatchEntry& entry, bool knownAbsent,
                                           bool damaged, Run* run, std::size_t index);
};

} // namespace velk
