#include "app/patch/file_sync.h"

#include <stdexcept>

#include <QLoggingCategory>
#include <QUrl>

#include "app/patch/download.h"
#include "app/patch/file_ops.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/cancel_token.h"
#include "platform/error_sink.h"
#include "platform/file_system.h"

Q_LOGGING_CATEGORY(lcSync, "velk.patch")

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

// The quick look at an entry before any task is made for it, which counts on long lists: one
// lookup in its folder's open handle, the date read from the list's bytes, nothing allocated.
// Anything doubtful is "no": the full handling of the entry then decides, reports and asks.
class CurrentCheck {
public:
    explicit CurrentCheck(const QString& root)
        : m_targets(root)
        , m_temps(root + QStringLiteral("/temp"))
    {
    }

    bool isCurrent(const PatchEntry& entry)
    {
        if (entry.fieldCount < 5 || entry.problem()) {
            return false;
        }
        const std::optional<qint64> listSeconds = listDateSeconds(entry.date);
        if (!listSeconds) {
            return false;
        }
        auto copy = m_targets.timeAndSize(entry.subfolder(), entry.name);
        if (!copy) {
            copy = m_temps.timeAndSize(entry.subfolder(), entry.name);
        }
        return copy && matches(LocalCopy{copy->first, copy->second}, entry, *listSeconds);
    }

private:
    files::FolderLookup m_targets;
    files::FolderLookup m_temps;
};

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

QCoro::Task<DownloadResult> FileSync::startDownload(SyncJob job)
{
    int last = -1;
    bool cancelled = false;
    bool retry = false;
    const int total = job.list.size();
    if (total == 0 && job.onFileCount) {
        job.onFileCount(0, 0);
    }
    CurrentCheck current(job.root);
    for (const PatchEntry& entry : job.list.entries()) {
        if (cancelled || retry) {
            break;
        }
        EntryOutcome outcome{EntryOutcome::Kind::done, entry.position, std::nullopt};
        if (job.force || !current.isCurrent(entry)) {
            outcome = co_await downLoadEachFile(job, entry);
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

QCoro::Task<EntryOutcome> FileSync::downLoadEachFile(const SyncJob& job, const PatchEntry& entry)
{
    std::exception_ptr failure;
    std::optional<int> errorNumber;
    try {
        if (const std::optional<QString> problem = entry.problem()) {
            throw std::invalid_argument(problem->toStdString());
        }
        const QString relative = entry.relativePath();
        const QString target = job.root + relative;
        const QString temp = job.root + QStringLiteral("/temp") + relative;

        const std::optional<LocalCopy> copy = localCopy(target, temp);
        if (!job.force && copy && matches(*copy, entry, listSecondsOf(entry))) {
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
        if (job.onFileProgress) {
            request.onProgress = [&job, &savePath](qint64 received, qint64 total) {
                job.onFileProgress(FileProgress{savePath, received, total});
            };
        }
        const HttpResponse response = co_await download(std::move(request));
        if (response.statusCode == 200) {
            try {
                if (!files::setModificationTime(savePath, listSecondsOf(entry))) {
                    qCWarning(lcSync) << "cannot set the time of" << savePath;
                }
            } catch (const std::exception& e) {
                job.questions->report(QString::fromUtf8(e.what()) + QStringLiteral(" / ") + savePath);
            }
        } else if (response.statusCode == 304) {
            qCInfo(lcSync).noquote() << "not modified:" << relative;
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
    qCWarning(lcSync).noquote() << "cannot fetch" << text;
    co_return EntryOutcome{EntryOutcome::Kind::failed, entry.position, EntryFailure{text, errorNumber}};
}

} // namespace velk
