#include "app/module/patch.h"

#include <array>
#include <ctime>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include "app/i18n/messages.h"
#include "app/log.h"
#include "app/module/common_method.h"
#include "app/module/error_report.h"
#include "app/module/native_channel.h"
#include "app/module/patch_files.h"
#include "app/module/url_scheme.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/api_path.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "platform/error_sink.h"
#include "platform/native/platform_constants.h"
#include "platform/package_info.h"

namespace velk {

namespace {

constexpr int kCleanUpAttempts = 20;
constexpr std::chrono::milliseconds kCleanUpRetry(500);

struct PatchState {
    QString launcherRoot = QString::fromStdString(platform::defaultLauncherRoot());
};

PatchState& state()
{
    static PatchState s;
    return s;
}

// The executable's folder from the host's answer; throws when the answer has none.
QString executableFolder(const channel::MethodResult& reply)
{
    if (!reply.isSuccess()) {
        throw std::runtime_error("getModulePath failed");
    }
    const channel::Value* path = reply.value().find("path");
    const std::string* text = path ? path->asString() : nullptr;
    if (!text || text->empty()) {
        throw std::runtime_error("getModulePath gave no path");
    }
    QString folder = QString::fromStdString(*text).replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
    return folder;
}

} // namespace

QString PatchModule::launcherRoot()
{
    return state().launcherRoot;
}

QCoro::Task<void> PatchModule::setCurrentDirectory()
{
    QString folder = state().launcherRoot;
    // The host reads nothing from the map, but every call carries one.
    channel::Value argument(
        channel::Value::Map{{channel::Value(std::string("text")), channel::Value(std::string("text"))}});
    const channel::MethodResult reply =
        co_await NativeChannel::invoke(std::string("getModulePath"), std::move(argument));
    try {
        folder = executableFolder(reply);
    } catch (const std::exception& e) {
        qCWarning(lcPatch) << "cannot tell where the launcher runs from:" << e.what();
        startTask(ErrorModule::sentryCapture(QString::fromUtf8(e.what()) + QStringLiteral("/") +
                                                 QString::fromStdString(describeResult(reply)),
                                             errors::stackTrace()),
                  QStringLiteral("reporting the launcher root"));
    }

    const qsizetype cut = folder.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0 && folder.mid(cut + 1) == PackageInfo::current().version) {
        state().launcherRoot = folder.left(cut);
    } else {
        state().launcherRoot = folder;
    }
}

namespace {

constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small reader for one fixed form: far cheaper than a general date parser on long lists.
class DateReader {
public:
    explicit DateReader(const QString& text)
        : m_text(text)
    {
    }

    bool literal(QLatin1String expected)
    {
        if (!QStringView(m_text).mid(m_at).startsWith(expected)) {
            return false;
        }
        m_at += expected.size();
        return true;
    }

    int name(const char* const* names, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (literal(QLatin1String(names[i]))) {
                return i;
            }
        }
        return -1;
    }

    int number(int minDigits, int maxDigits)
    {
        int value = 0;
        int digits = 0;
        while (digits < maxDigits && m_at < m_text.size() && m_text[m_at].isDigit() &&
               m_text[m_at].unicode() < 128) {
            value = value * 10 + (m_text[m_at].unicode() - '0');
            ++m_at;
            ++digits;
        }
        return digits >= minDigits ? value : -1;
    }

    bool atEndOrBlank() const { return m_at == m_text.size() || m_text[m_at] == QLatin1Char(' '); }

private:
    const QString& m_text;
    qsizetype m_at = 0;
};

QString errorText(std::exception_ptr error)
{
    return errors::describe(error);
}

struct EntryPaths {
    QString relative;
    QString target;
    QString temp;
    QString address;
    // The size the list gives, when field 3 holds one.
    std::optional<qint64> size;
};

// "/Data/Maps/a.pak" for folder "/Data/Maps", "/a.pak" for the root folder "/".
QString relativePathOf(const QString& folder, const QString& name)
{
    return (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + name;
}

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

// Where a list entry's file goes and comes from; throws for an entry that is short or leaves the root.
EntryPaths entryPaths(const QString& root, const QString& baseAddress, const QStringList& fields)
{
    if (fields.size() < 5) {
        throw std::invalid_argument(
            ("a patch list entry needs five fields: " + printable(fields.join(QLatin1Char('\t'))))
                .toStdString());
    }
    const QString& folder = fields[1];
    const QString& name = fields[2];
    checkStaysInside(folder, name);
    const QString relative = relativePathOf(folder, name);
    bool sized = false;
    const qint64 size = fields[3].trimmed().toLongLong(&sized);
    return EntryPaths{relative, root + relative, root + QStringLiteral("/temp") + relative,
                      baseAddress + encodedPath(relative),
                      sized && size >= 0 ? std::optional(size) : std::nullopt};
}

// The local copy: the target if a file is there, else the temp folder's; nullopt when neither.
struct LocalCopy {
    qint64 seconds = -1;
    qint64 size = -1;
};

std::optional<LocalCopy> localCopy(const EntryPaths& paths)
{
    for (const QString* path : {&paths.target, &paths.temp}) {
        if (const auto info = fileTimeAndSize(*path)) {
            return LocalCopy{info->first, info->second};
        }
    }
    return std::nullopt;
}

// A copy is current when it carries the list's date and, where the list gives one, its size: a file
// cut short after its date was set must not pass for complete.
bool matches(const LocalCopy& copy, const EntryPaths& paths, const QString& dateText)
{
    return copy.seconds == PatchModule::formatDateTime(dateText).toSecsSinceEpoch() &&
           (!paths.size || *paths.size == copy.size);
}

} // namespace

namespace {
// Whether the entry's local copy is current. Anything doubtful is "no": the full handling of the
// entry then decides, reports and asks.
bool isCurrent(const QString& root, const QString& baseAddress, const QStringList& fields)
{
    try {
        const EntryPaths paths = entryPaths(root, baseAddress, fields);
        const auto copy = localCopy(paths);
        return copy && matches(*copy, paths, fields[4]);
    } catch (const std::exception&) {
        return false;
    }
}
} // namespace

QDateTime PatchModule::formatDateTime(const QString& text)
{
    QString folded = text;
    while (folded.contains(QLatin1String("  "))) {
        folded.replace(QLatin1String("  "), QLatin1String(" "));
    }
    DateReader in(folded);
    const bool weekday = in.name(kWeekdays, 7) >= 0 && in.literal(QLatin1String(", "));
    const int day = weekday ? in.number(1, 2) : -1;
    const int month = day >= 0 && in.literal(QLatin1String(" ")) ? in.name(kMonths, 12) : -1;
    const int year = month >= 0 && in.literal(QLatin1String(" ")) ? in.number(4, 4) : -1;
    const int hour = year >= 0 && in.literal(QLatin1String(" ")) ? in.number(2, 2) : -1;
    const int minute = hour >= 0 && in.literal(QLatin1String(":")) ? in.number(2, 2) : -1;
    const int second = minute >= 0 && in.literal(QLatin1String(":")) ? in.number(2, 2) : -1;
    if (second < 0 || !in.atEndOrBlank() || !QDate(year, month + 1, day).isValid() ||
        !QTime(hour, minute, second).isValid()) {
        throw std::invalid_argument(("FormatException: not a patch list date: " + text).toStdString());
    }
    // mktime directly: the engine reads one date per list entry, and the general conversions cost
    // several times more.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::mktime(&fields)));
}

QString PatchModule::writeDateTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    return QStringLiteral("%1, %2 %3 %4 %5 ")
        .arg(QLatin1String(kWeekdays[date.dayOfWeek() - 1]))
        .arg(date.day())
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(local.time().toString(QStringLiteral("HH:mm:ss")));
}

QCoro::Task<DownloadResult> PatchModule::startDownload(QString root, QString baseAddress, QStringList entries,
                                                       ProgressCallback onProgress,
                                                       FileCountCallback onFileCount, bool force,
                                                       bool useTemp)
{
    int last = kCancelled;
    bool cancelled = false;
    bool retry = false;
    if (entries.isEmpty()) {
        if (onFileCount) {
            onFileCount(0, 0);
        }
    }
    // An entry's position is that of the first line equal to it; found once for the whole list.
    QHash<QString, int> firstPosition;
    firstPosition.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        if (!firstPosition.contains(entries[i])) {
            firstPosition.insert(entries[i], i);
        }
    }
    const int total = static_cast<int>(entries.size());
    for (const QString& entry : std::as_const(entries)) {
        if (cancelled || retry) {
            break;
        }
        const int position = firstPosition.value(entry);
        const QStringList fields = entry.split(QLatin1Char('\t'));
        if (!force && isCurrent(root, baseAddress, fields)) {
            // Nothing to fetch: answered here, without a task per entry, which counts on long lists.
            last = position;
        } else {
            last = co_await downLoadEachFile(root, baseAddress, position, fields, onProgress, force, useTemp);
        }
        if (last >= 0) {
            if (onFileCount) {
                onFileCount(total, last + 1);
            }
        } else if (last == kCancelled) {
            co_await CustomDialog::show(CustomNavigator::instance().getContext(),
                                        Messages::text("defaultPauseMsg"), DialogType::alert,
                                        DialogOptions().dismissible(false).withIcon());
            cancelled = true;
        } else {
            const bool goOn = co_await CustomDialog::show(
                CustomNavigator::instance().getContext(), Messages::text("errorDownload"),
                DialogType::confirm,
                DialogOptions()
                    .labels(Messages::text("continueDownloadButton"), Messages::text("confirmButton"))
                    .dismissible(false)
                    .withIcon());
            (goOn ? retry : cancelled) = true;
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

QCoro::Task<int> PatchModule::downLoadEachFile(QString root, QString baseAddress, int position,
                                               QStringList fields, ProgressCallback onProgress, bool force,
                                               bool useTemp)
{
    std::exception_ptr failure;
    try {
        const EntryPaths paths = entryPaths(root, baseAddress, fields);
        const QString& target = paths.target;
        const QString& temp = paths.temp;
        const QString& address = paths.address;
        const QString& relative = paths.relative;
        const QString& dateText = fields[4];

        const std::optional<LocalCopy> copy = localCopy(paths);
        if (!force && copy && matches(*copy, paths, dateText)) {
            co_return position;
        }
        const QString savePath = useTemp ? temp : target;
        // A planted link must not carry the file out of the root.
        checkNoLinkBelow(root, (useTemp ? QStringLiteral("/temp") : QString()) +
                                   relative.left(relative.lastIndexOf(QLatin1Char('/'))));
        std::optional<QString> ifModifiedSince;
        if (!force && copy) {
            ifModifiedSince = writeDateTime(QDateTime::fromSecsSinceEpoch(copy->seconds));
        }
        const HttpResponse response = co_await ApiMethod::download(
            address, ifModifiedSince, onProgress, savePath,
            DownloadOptions{.expectedSize = paths.size, .trustedSourceOnly = true});
        if (response.statusCode == 200) {
            try {
                if (!setModificationSeconds(savePath, formatDateTime(dateText).toSecsSinceEpoch())) {
                    qCWarning(lcPatch) << "cannot set the time of" << savePath;
                }
            } catch (const std::exception& e) {
                startTask(ErrorModule::sentryCapture(QString::fromUtf8(e.what()) + QStringLiteral(" / ") +
                                                     savePath),
                          QStringLiteral("reporting a list date"));
            }
        } else if (response.statusCode == 304) {
            qCInfo(lcPatch).noquote() << "not modified:" << relative;
        }
        co_return position;
    } catch (...) {
        failure = std::current_exception();
    }

    const QString error = errorText(failure);
    if (error == QLatin1String("Exception: cancel")) {
        co_return kCancelled;
    }
    // Named by the list's own folder and name: not every failure (an unreadable date, a refused
    // address) carries the file in its text.
    const QString text =
        printable(relativePathOf(fields.value(1), fields.value(2)) + QStringLiteral(": ") + error);
    qCWarning(lcPatch).noquote() << "cannot fetch" << text;
    startTask(ErrorModule::sentryCapture(text), QStringLiteral("reporting a failed download"));
    if (const auto message = ErrorModule::commonErrorMsg(text)) {
        co_await CustomDialog::show(CustomNavigator::instance().getContext(), *message, DialogType::alert,
                                    DialogOptions().withIcon());
    }
    co_return kFailed;
}

namespace {

const QRegularExpression& versionFolderName()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    return pattern;
}

QString ownVersion()
{
    return PackageInfo::current().version;
}

QCoro::Task<void> showSystemError()
{
    co_await CustomDialog::show(CustomNavigator::instance().getContext(), Messages::text("errorSystem"),
                                DialogType::alert, DialogOptions().dismissible(false).withIcon());
}

// The launcher that started this one may still be ending: while it runs, Windows keeps its
// executable and libraries, and the files it has open, from being deleted. It is given a few
// seconds.
QCoro::Task<bool> removeWhenFree(QString path)
{
    const auto remove = [&path] {
        return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
    };
    bool removed = remove();
    for (int attempt = 0; !removed && attempt < kCleanUpAttempts; ++attempt) {
        co_await sleepFor(kCleanUpRetry);
        removed = remove();
    }
    co_return removed;
}

void reportNow(const QString& text)
{
    startTask(ErrorModule::sentryCapture(text), QStringLiteral("reporting a launcher update failure"));
}

} // namespace

QCoro::Task<void> PatchModule::deletePastLauncherVersion()
{
    const QString root = launcherRoot();
    const QDir folder(root);
    if (!folder.exists()) {
        co_return;
    }
    const QString own = ownVersion();
    if (!QFileInfo(root + QLatin1Char('/') + own).isDir()) {
        // Not the versioned layout (a launcher placed by hand): its neighbours are not ours.
        co_return;
    }
    try {
        co_await CommonMethodModule::createShortcut(true);
        const QString executable = QString::fromLatin1(platform::kLauncherExecutable) +
                                   QString::fromLatin1(platform::kExecutableSuffix);
        const QFileInfo list(launcherPatchListPath());
        if (list.isFile() && !list.isSymLink()) {
            const QString path = list.filePath();
            const bool removed = co_await removeWhenFree(path);
            if (!removed) {
                throw std::runtime_error("cannot delete " + path.toStdString());
            }
        }
        for (const QFileInfo& entry :
             folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (entry.isSymLink() || entry.fileName() == own ||
                !versionFolderName().match(entry.fileName()).hasMatch() ||
                !QFileInfo(entry.filePath() + QLatin1Char('/') + executable).isFile()) {
                continue;
            }
            const QString path = entry.filePath();
            const bool removed = co_await removeWhenFree(path);
            if (!removed) {
                throw std::runtime_error("cannot delete " + path.toStdString());
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcPatch) << "cleaning up old launcher versions stopped:" << e.what();
    }
}

QCoro::Task<bool> PatchModule::getPatchInfo(QString environment, UpdateStartedCallback onUpdateStarted,
                                            ProgressCallback onProgress, FileCountCallback onFileCount)
{
    std::exception_ptr failure;
    try {
        const ApiResult result = co_await ApiMethod::get(ApiPath::patchApi(environment));
        ErrorModule::reportFailure(result);
        const auto response = result.answer();
        if (!response || response->statusCode != 200) {
            reportNow(response ? QString::number(response->statusCode) : QStringLiteral("null"));
            co_await showSystemError();
            shell::exitProcess(0);
            co_return false;
        }
        const QJsonObject body = response->data.toObject();
        const QJsonObject info =
            (body.contains(QStringLiteral("data")) ? body.value(QStringLiteral("data"))
                                                   : body.value(QStringLiteral("result")))
                .toObject();
        co_return co_await checkLauncherVer(onUpdateStarted, onProgress, onFileCount,
                                            info.value(QStringLiteral("launcher")).toObject());
    } catch (...) {
        failure = std::current_exception();
    }
    reportNow(errors::describe(failure));
    co_await showSystemError();
    shell::exitProcess(0);
    co_return false;
}

bool PatchModule::isPlainVersion(const QString& version)
{
    static const QRegularExpression plain(QStringLiteral("^\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}$"));
    return plain.match(version).hasMatch();
}

bool PatchModule::isNewerVersion(const QString& own, const QString& announced)
{
    auto pieces = [](const QString& version) {
        const QStringList parts = version.section(QLatin1Char('+'), 0, 0).split(QLatin1Char('.'));
        if (parts.size() < 3) {
            throw std::invalid_argument(("not a version: " + version).toStdString());
        }
        std::array<qint64, 3> numbers{};
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            numbers[static_cast<std::size_t>(i)] = parts[i].toLongLong(&ok);
            if (!ok) {
                throw std::invalid_argument(("not a version: " + version).toStdString());
            }
        }
        return numbers;
    };
    return pieces(announced) > pieces(own);
}

QCoro::Task<bool> PatchModule::checkLauncherVer(UpdateStartedCallback onUpdateStarted,
                                                ProgressCallback onProgress, FileCountCallback onFileCount,
                                                QJsonObject launcherEntry)
{
    const QString patchFile = launcherEntry.value(QStringLiteral("patchFile")).toString();
    const QString version =
        launcherEntry.value(QStringLiteral("patchVersion")).toString().section(QLatin1Char('+'), 0, 0);
    if (!isNewerVersion(ownVersion(), version)) {
        co_return true;
    }
    // A newer version names the folder the new launcher goes into.
    if (!isPlainVersion(version)) {
        throw std::invalid_argument(("not a plain launcher version: " + printable(version)).toStdString());
    }
    const bool accepted =
        co_await CustomDialog::show(CustomNavigator::instance().getContext(), Messages::text("startUpdate"),
                                    DialogType::alert, DialogOptions().dismissible(false).withIcon());
    if (accepted) {
        co_return co_await downloadPatchVer(patchFile, version, onUpdateStarted, onProgress, onFileCount);
    }
    if (onUpdateStarted) {
        onUpdateStarted(false);
    }
    co_return true;
}

QCoro::Task<bool> PatchModule::downloadPatchVer(QString patchFile, QString version,
                                                UpdateStartedCallback onUpdateStarted,
                                                ProgressCallback onProgress, FileCountCallback onFileCount)
{
    requireTrustedSource(patchFile);
    const QString listPath = launcherPatchListPath();
    std::exception_ptr failure;
    try {
        std::optional<QString> ifModifiedSince;
        if (const qint64 seconds = modificationSeconds(listPath); seconds >= 0) {
            ifModifiedSince = writeDateTime(QDateTime::fromSecsSinceEpoch(seconds));
        }
        const HttpResponse response = co_await ApiMethod::download(
            patchFile, ifModifiedSince, {}, listPath, DownloadOptions{.trustedSourceOnly = true});
        if (response.statusCode == 200) {
            const std::optional<QString> lastModified = response.header(QStringLiteral("last-modified"));
            if (!lastModified) {
                // Without the list's date there is nothing to compare with next time: no update now.
                co_return true;
            }
            if (!setModificationSeconds(listPath, formatDateTime(*lastModified).toSecsSinceEpoch())) {
                qCWarning(lcPatch) << "cannot set the time of" << listPath;
            }
        } else if (response.statusCode != 304) {
            co_await showSystemError();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = errors::describe(failure);
        if (text != QLatin1String("Exception: cancel")) {
            reportNow(text);
            co_await CustomDialog::show(
                CustomNavigator::instance().getContext(),
                ErrorModule::commonErrorMsg(text, true).value_or(Messages::text("errorSystem")),
                DialogType::alert, DialogOptions().withIcon());
        }
    }

    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("no launcher patch list at " + listPath.toStdString());
    }
    const QStringList lines = splitLines(list.readAll());
    if (onUpdateStarted) {
        onUpdateStarted(true);
    }
    co_return co_await selfDownloadLauncher(lines, version, onProgress, onFileCount);
}

QCoro::Task<bool> PatchModule::selfDownloadLauncher(QStringList lines, QString version,
                                                    ProgressCallback onProgress,
                                                    FileCountCallback onFileCount)
{
    const QString versionFolder = launcherRoot() + QLatin1Char('/') + version;
    const QString baseAddress = lines.value(0).split(QStringLiteral(": ")).value(1);
    requireTrustedSource(baseAddress);
    QStringList entries = lines.mid(3);
    entries.removeAll(QString());
    const DownloadResult result =
        co_await startDownload(versionFolder, baseAddress, entries, onProgress, onFileCount, false, false);
    if (result == DownloadResult::retry) {
        co_return co_await selfDownloadLauncher(lines, version, onProgress, onFileCount);
    }
    if (result == DownloadResult::success) {
        qCInfo(lcPatch).noquote() << "launcher" << version << "is in place";
        const QString executable = versionFolder + QLatin1Char('/') +
                                   QString::fromLatin1(platform::kLauncherExecutable) +
                                   QString::fromLatin1(platform::kExecutableSuffix);
        if (!makeRunnable(executable)) {
            qCWarning(lcPatch) << "cannot make the new launcher runnable:" << executable;
        }
        std::optional<QString> schemeFailure;
        try {
            // Login links of the web login now go to the new launcher.
            pointUrlSchemeAt(executable);
        } catch (const std::exception& e) {
            schemeFailure = QString::fromUtf8(e.what());
        }
        if (schemeFailure) {
            reportNow(*schemeFailure);
            co_await showSystemError();
            shell::exitProcess(0);
            co_return false;
        }
        co_await startNewVersion(executable);
    } else if (result == DownloadResult::failed) {
        co_await CustomDialog::show(CustomNavigator::instance().getContext(), Messages::text("errorDownload"),
                                    DialogType::alert, DialogOptions().dismissible(false).withIcon());
    }
    co_await sleepFor(std::chrono::seconds(1));
    shell::exitProcess(0);
    co_return false;
}

QCoro::Task<void> PatchModule::startNewVersion(QString executable)
{
    channel::Value::Map argument{
        {channel::Value(std::string("exeFile")), channel::Value(executable.toStdString())}};
    const channel::MethodResult result =
        co_await NativeChannel::invoke(std::string("startNewVersion"), channel::Value(std::move(argument)));
    if (result.isError()) {
        qCWarning(lcPatch) << "the new launcher did not start";
        reportNow(QString::fromStdString(result.errorMessage().value_or(describeResult(result))));
    } else if (result.isNotImplemented()) {
        throw std::runtime_error("the host cannot start programs");
    }
}

void PatchModule::reset()
{
    state() = PatchState{};
}

} // namespace velk
