#include "app/module/client_patch.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/app_preference/app_instance.h"
#include "app/i18n/messages.h"
#include "app/log.h"
#include "app/module/auth.h"
#include "app/module/error_report.h"
#include "app/module/native_channel.h"
#include "app/module/patch_files.h"
#include "app/rest_api/api_path.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/error_sink.h"
#include "platform/file_error.h"
#include "platform/file_system.h"
#include "platform/native/drives.h"
#include "platform/native/platform_constants.h"
#include "platform/task.h"

namespace velk {

namespace {
struct Location {
    std::optional<QString> baseRoot;
};

Location& location()
{
    static Location l;
    return l;
}

// What the folder listing joins a folder and a name with on this platform.
const QString kSeparator = QDir::separator();
} // namespace

QString ClientPatchModule::getBaseRoot()
{
    Location& l = location();
    if (!l.baseRoot) {
        l.baseRoot =
            AppInstance::downloadPath().value_or(QString::fromStdString(platform::defaultInstallBaseRoot()));
    }
    // A bare root (a drive root on Windows, "/" here) never takes the client's files directly.
    const QString bare = QString::fromLatin1(platform::kBareDriveRoot);
    if (*l.baseRoot == bare || l.baseRoot->endsWith(QStringLiteral(":/"))) {
        l.baseRoot = *l.baseRoot + QStringLiteral("velk_world");
        startTask(AppInstance::setDownloadPath(*l.baseRoot), QStringLiteral("storing the install folder"));
    }
    return *l.baseRoot;
}

QCoro::Task<void> ClientPatchModule::setBaseRoot(QString baseRoot)
{
    location().baseRoot = baseRoot;
    co_await AppInstance::setDownloadPath(baseRoot);
}

QString ClientPatchModule::mainSaveDirectoryEnv(const std::optional<QString>& path)
{
    const QString base = path.value_or(getBaseRoot());
    const QString environment = AuthModule::currentEnv();
    return environment == QLatin1String("live") ? base : base + QLatin1Char('_') + environment;
}

QCoro::Task<std::optional<QStringList>> ClientPatchModule::getVersionFiles()
{
    const QString root = mainSaveDirectoryEnv();
    const QDir folder(root);
    if (!folder.exists()) {
        co_return std::nullopt;
    }
    QStringList files;
    for (const QString& name : folder.entryList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (name.contains(QLatin1String("client_"))) {
            files.append(root + kSeparator + name);
        }
    }
    co_return files;
}

QString ClientPatchModule::getVersionNameFormFile(const QString& entry)
{
    QString name = entry;
    name.remove(mainSaveDirectoryEnv());
    name.remove(kSeparator + QStringLiteral("client_"));
    name.remove(QStringLiteral(".txt"));
    return name;
}

QCoro::Task<void> ClientPatchModule::deleteTempFolder()
{
    QDir temp(tempFolder());
    if (temp.exists()) {
        temp.removeRecursively();
    }
    co_return;
}

void ClientPatchModule::reset()
{
    location() = Location{};
}

} // namespace velk

namespace velk {

namespace {

const QString kCancelText = QStringLiteral("Exception: cancel");

QString gameExecutable()
{
    return QString::fromLatin1(platform::kGameExecutable) + QString::fromLatin1(platform::kExecutableSuffix);
}

QWidget* dialogContext()
{
    return CustomNavigator::instance().getContext();
}

void report(const QString& text)
{
    startTask(ErrorModule::sentryCapture(text), QStringLiteral("reporting a client installation failure"));
}

// A failed file operation in the text form that the error messages recognise ("errno = 13").
[[noreturn]] void throwFileError(const QString& action, const QString& path, int number)
{
    throw std::runtime_error(fileErrorText(action, path, number).toStdString());
}

std::filesystem::path fsPath(const QString& path)
{
    return files::nativePath(path);
}

void makeFolders(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(fsPath(path), error);
    if (error) {
        throwFileError(QStringLiteral("Creation failed"), path, error.value());
    }
}

void removeFile(const QString& path)
{
    std::error_code error;
    std::filesystem::remove(fsPath(path), error);
    if (error) {
        throwFileError(QStringLiteral("Deletion failed"), path, error.value());
    }
}

void removeTree(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(fsPath(path), error);
    if (error) {
        throwFileError(QStringLiteral("Deletion failed"), path, error.value());
    }
}

void renameFile(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error) {
        throwFileError(QStringLiteral("Cannot rename file to '%1'").arg(to), from, error.value());
    }
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Where a list entry's file lies below a root: its folder ("" for the top) and its path ("/Data/a.pak").
// Throws for an entry that would leave the root.
std::pair<QString, QString> placeOf(const QString& entry)
{
    const QStringList fields = entry.split(QLatin1Char('\t'));
    const QString folder = fields.value(1);
    const QString name = fields.value(2);
    checkStaysInside(folder, name);
    const QString subfolder = folder == QLatin1String("/") ? QString() : folder;
    return {subfolder, subfolder + QLatin1Char('/') + name};
}

// The value of a header line such as "Total: 123" (the piece after ": ").
QString headerValue(const QStringList& lines, int index)
{
    return lines.value(index).split(QStringLiteral(": ")).value(1);
}

// A patch list entry cut at its tabs without copying: index, folder, name, size, date.
class EntryFields {
public:
    explicit EntryFields(QStringView line)
    {
        qsizetype start = 0;
        while (m_count < kMax) {
            const qsizetype tab = line.indexOf(QLatin1Char('\t'), start);
            m_fields[m_count++] = line.mid(start, tab < 0 ? -1 : tab - start);
            if (tab < 0) {
                break;
            }
            start = tab + 1;
        }
    }

    int count() const { return m_count; }
    QStringView operator[](int index) const { return m_fields[index]; }

private:
    static constexpr int kMax = 5;
    QStringView m_fields[kMax];
    int m_count = 0;
};

// What makes two entries the same file content: folder, size and date, not the name. Size and date
// are neighbours in a line, so the key is two pieces of it.
struct ContentKey {
    QStringView folder;
    QStringView sizeAndDate;

    static std::optional<ContentKey> of(const EntryFields& fields)
    {
        if (fields.count() < 5) {
            return std::nullopt;
        }
        const QChar* begin = fields[3].data();
        const QChar* end = fields[4].data() + fields[4].size();
        return ContentKey{fields[1], QStringView(begin, end)};
    }

    std::uint32_t hash() const { return static_cast<std::uint32_t>(qHash(folder) * 31 + qHash(sizeAndDate)); }
    bool operator==(const ContentKey& other) const
    {
        return sizeAndDate == other.sizeAndDate && folder == other.folder;
    }
};

// The content keys of a previous list. Lists come sorted by path, so an entry is looked for first
// where the last one was found, in list order; only a miss there goes to the hash table, which is
// open-addressed in one allocation for the whole list. Both keep the comparison linear and, on
// hundreds of thousands of entries, cheap on memory.
class PreviousEntries {
public:
    explicit PreviousEntries(const QStringList& lines)
    {
        std::size_t size = 16;
        while (size < static_cast<std::size_t>(lines.size()) * 2) {
            size *= 2;
        }
        m_mask = size - 1;
        m_slots.resize(size);
        m_keys.reserve(static_cast<std::size_t>(lines.size()));
        for (const QString& line : lines) {
            // A line is comparable only with every field present; anything shorter matches nothing.
            if (const std::optional<ContentKey> key = ContentKey::of(EntryFields(line))) {
                insert(*key);
            }
        }
    }

    bool contains(const ContentKey& key)
    {
        if (m_next < m_keys.size() && m_keys[m_next] == key) {
            ++m_next;
            return true;
        }
        const std::uint32_t hash = key.hash();
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.index == 0) {
                // Most likely changed in place: the next entry follows the one after it.
                ++m_next;
                return false;
            }
            if (slot.hash == hash && m_keys[slot.index - 1] == key) {
                m_next = slot.index;
                return true;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0; // into m_keys, plus one; 0 is an empty slot
    };

    void insert(const ContentKey& key)
    {
        m_keys.push_back(key);
        const std::uint32_t hash = key.hash();
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.index == 0) {
                slot = Slot{hash, static_cast<std::uint32_t>(m_keys.size())};
                return;
            }
            if (slot.hash == hash && m_keys[slot.index - 1] == key) {
                return; // the first of equal keys stays
            }
        }
    }

    std::vector<Slot> m_slots;
    std::vector<ContentKey> m_keys;
    std::size_t m_mask = 0;
    std::size_t m_next = 0;
};

// Whether a version from the patch info can name a file of its own in the install root.
bool isSafeVersion(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+_-][A-Za-z0-9.+_-]*$"));
    return pattern.match(version).hasMatch();
}

QString gigabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1e9, 'f', 2);
}

} // namespace

ChangedList ClientPatchModule::changedEntries(const QStringList& current, const QStringList& previous)
{
    PreviousEntries known(previous);

    ChangedList changed;
    const QStringList headers = current.mid(0, 3);
    for (qsizetype i = 0; i < current.size(); ++i) {
        const QString& line = current[i];
        if (i < 3 || headers.contains(line)) {
            changed.lines.append(line);
            continue;
        }
        const EntryFields fields(line);
        if (const std::optional<ContentKey> key = ContentKey::of(fields); key && known.contains(*key)) {
            continue;
        }
        changed.lines.append(line);
        if (fields.count() >= 4) {
            bool ok = false;
            const qint64 size = fields[3].toLongLong(&ok);
            if (ok) {
                changed.size += size;
            }
        }
    }
    return changed;
}

QCoro::Task<DownloadResultState> ClientPatchModule::checkClientVer(ProgressCallback onProgress,
                                                                   FileCountCallback onFileCount,
                                                                   std::optional<QString> mode, bool force)
{
    const ApiResult patchInfo = co_await ApiMethod::get(ApiPath::patchApi(AuthModule::currentEnv()));
    ErrorModule::reportFailure(patchInfo);
    const auto response = patchInfo.answer();
    QString patchFile;
    QString patchVersion;
    if (response && response->statusCode == 200) {
        const QJsonObject body = response->data.toObject();
        const QJsonValue data = body.value(QStringLiteral("data"));
        const QJsonObject client = (data.isObject() && data.toObject().contains(QStringLiteral("client"))
                                        ? data.toObject()
                                        : body.value(QStringLiteral("result")).toObject())
                                       .value(QStringLiteral("client"))
                                       .toObject();
        patchFile = client.value(QStringLiteral("patchFile")).toString();
        patchVersion = client.value(QStringLiteral("patchVersion")).toString();
        if (patchFile.isEmpty() || !isSafeVersion(patchVersion)) {
            report(QStringLiteral("the patch info has no usable client entry: ") +
                   QString::fromUtf8(QJsonDocument(client).toJson(QJsonDocument::Compact)));
            patchFile.clear();
        }
    }
    if (patchFile.isEmpty()) {
        co_await CustomDialog::show(dialogContext(), Messages::text("errorVersion"), DialogType::alert,
                                    DialogOptions().dismissible(false).withIcon());
        co_return DownloadResultState::notStart;
    }

    const QStringList versionFiles = (co_await getVersionFiles()).value_or(QStringList());
    bool sameVersion = false;
    for (const QString& entry : versionFiles) {
        sameVersion = sameVersion || getVersionNameFormFile(entry) == patchVersion;
    }
    std::optional<QString> previousVersionFile;
    if (!sameVersion && !versionFiles.isEmpty()) {
        previousVersionFile = QString(versionFiles.first()).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    // An unfinished installation is the player's to continue or drop, but only on the automatic check:
    // every other run was asked for and goes on anyway.
    std::optional<bool> answer;
    if (!mode && QFileInfo(tempFolder()).isDir()) {
        answer = co_await CustomDialog::show(
            dialogContext(), Messages::text("continueInstall"), DialogType::alert,
            DialogOptions().labels(Messages::text("confirmButton")).dismissible(false).withIcon());
    }
    if (answer == false) {
        co_await deleteTempFolder();
    }
    if (!mode && !force && sameVersion && answer != true) {
        co_return DownloadResultState::notStart;
    }

    const QString versionFilePath =
        mainSaveDirectoryEnv() + QStringLiteral("/client_") + patchVersion + QStringLiteral(".txt");
    const DownloadResultState result = co_await downloadClientVer(
        patchFile, versionFilePath, onProgress, onFileCount, force, mode, previousVersionFile);

    for (const QString& entry : versionFiles) {
        if (!entry.contains(patchVersion) && isFile(entry)) {
            // One that cannot go now (open elsewhere) goes on a later check.
            if (!QFile::remove(entry)) {
                qCWarning(lcClient) << "cannot delete the old version file" << entry;
                report(QStringLiteral("cannot delete the old version file ") + entry);
            }
        }
    }
    AppInstance::setClientVersion(patchVersion);
    co_return result;
}

QCoro::Task<DownloadResultState>
ClientPatchModule::downloadClientVer(QString patchFile, QString versionFilePath, ProgressCallback onProgress,
                                     FileCountCallback onFileCount, bool force, std::optional<QString> mode,
                                     std::optional<QString> previousVersionFile)
{
    const bool manual = mode == QLatin1String("manual");
    const bool automatic = mode == QLatin1String("auto");
    QStringList lines;
    std::exception_ptr failure;
    try {
        // The list names the game's executable, which the launcher runs.
        requireTrustedSource(patchFile);
        std::optional<QString> ifModifiedSince;
        if (const qint64 seconds = modificationSeconds(versionFilePath); seconds >= 0) {
            ifModifiedSince = PatchModule::writeDateTime(QDateTime::fromSecsSinceEpoch(seconds));
        }
        const ProgressCallback silent;
        const HttpResponse response = co_await ApiMethod::download(
            patchFile, ifModifiedSince, silent, versionFilePath, DownloadOptions{.trustedSourceOnly = true});
        if (response.statusCode != 200) {
            co_await CustomDialog::show(dialogContext(), Messages::text("errorSystem"), DialogType::alert,
                                        DialogOptions().dismissible(false).withIcon());
            co_return DownloadResultState::error;
        }
        const std::optional<QString> lastModified = response.header(QStringLiteral("last-modified"));
        if (!lastModified) {
            qCWarning(lcClient) << "the client's patch list came without its date";
            co_return DownloadResultState::error;
        }
        if (!setModificationSeconds(versionFilePath,
                                    PatchModule::formatDateTime(*lastModified).toSecsSinceEpoch())) {
            throwFileError(QStringLiteral("Cannot set the modification time"), versionFilePath, errno);
        }
        lines = readLines(versionFilePath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = errors::describe(failure);
        if (text == kCancelText) {
            co_return DownloadResultState::paused;
        }
        report(text);
        co_await CustomDialog::show(
            dialogContext(), ErrorModule::commonErrorMsg(text, true).value_or(Messages::text("errorSystem")),
            DialogType::alert, DialogOptions().withIcon());
        co_return DownloadResultState::error;
    }

    ChangedList changed;
    if (!manual && previousVersionFile) {
        try {
            changed = changedEntries(lines, readLines(*previousVersionFile));
        } catch (const std::exception& e) {
            // Without the old list every entry is checked; the engine still skips current files.
            report(QString::fromUtf8(e.what()));
            previousVersionFile.reset();
        }
    }

    bool totalKnown = false;
    const qint64 totalSize = headerValue(lines, 2).trimmed().toLongLong(&totalKnown);
    if (!totalKnown) {
        qCWarning(lcClient) << "the client's patch list names no total size";
    }

    if (!automatic) {
        const QString size = gigabytes(previousVersionFile ? changed.size : totalSize);
        const QString message = manual                ? Messages::text("startInspect")
                                : previousVersionFile ? Messages::updateDownload(size)
                                                      : Messages::initDownload(size);
        // The full check is a question; the download notices only inform.
        const DialogType type = manual ? DialogType::confirm : DialogType::alert;
        const bool agreed = co_await CustomDialog::show(dialogContext(), message, type,
                                                        DialogOptions().dismissible(manual).withIcon());
        if (!agreed) {
            co_return DownloadResultState::notStart;
        }
        const channel::Value::Map argument{
            {channel::Value(std::string("exeFile")), channel::Value(gameExecutable().toStdString())}};
        const channel::MethodResult ended =
            co_await NativeChannel::invoke(std::string("killProcess"), channel::Value(argument));
        if (!ended.isSuccess()) {
            // The game may still run; files it holds then fail to move and are fetched next time.
            report(QStringLiteral("the game could not be ended: ") +
                   QString::fromStdString(describeResult(ended)));
        }
    }

    if (totalKnown) {
        co_await noteFreeSpace(totalSize);
    }

    const QStringList toFetch = manual || !previousVersionFile ? lines : changed.lines;
    co_return co_await downloadWorld(toFetch, onProgress, onFileCount, force);
}

QCoro::Task<DownloadResultState> ClientPatchModule::downloadWorld(QStringList lines,
                                                                  ProgressCallback onProgress,
                                                                  FileCountCallback onFileCount, bool force)
{
    const QString root = mainSaveDirectoryEnv();
    const QString baseAddress = headerValue(lines, 0);
    QStringList entries = lines.mid(3);
    entries.removeAll(QString());
    try {
        requireTrustedSource(baseAddress);
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
        co_return DownloadResultState::error;
    }
    const DownloadResult result =
        co_await PatchModule::startDownload(root, baseAddress, entries, onProgress, onFileCount, force, true);
    switch (result) {
    case DownloadResult::success:
        break;
    case DownloadResult::failed:
        co_return DownloadResultState::error;
    case DownloadResult::retry:
        co_return DownloadResultState::retry;
    case DownloadResult::cancel:
        co_return DownloadResultState::paused;
    }

    const QString temp = tempFolder();
    for (const QString& entry : std::as_const(entries)) {
        std::exception_ptr failure;
        try {
            const auto [subfolder, relative] = placeOf(entry);
            if (isFile(temp + relative)) {
                if (!QFileInfo(root + subfolder).isDir()) {
                    makeFolders(root + subfolder);
                }
                if (QFileInfo::exists(root + relative)) {
                    removeFile(root + relative);
                }
                renameFile(temp + relative, root + relative);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const QString text = errors::describe(failure);
            qCWarning(lcClient).noquote() << "cannot move a file into place:" << text;
            co_await CustomDialog::show(
                dialogContext(), ErrorModule::commonErrorMsg(text).value_or(Messages::text("errorDownload")),
                DialogType::alert, DialogOptions().dismissible(false).withIcon());
            report(text);
        }
    }
    const QString executable = root + QLatin1Char('/') + gameExecutable();
    if (isFile(executable) && !makeRunnable(executable)) {
        report(QStringLiteral("the game cannot be made runnable: ") + executable);
    }
    co_await deleteTempFolder();
    co_return DownloadResultState::success;
}

QCoro::Task<void> ClientPatchModule::noteFreeSpace(qint64 totalSize)
{
    try {
        const QList<DriveEntry> drives = co_await WindowsDrive::getDrives();
        if (drives.isEmpty()) {
            co_return;
        }
        const QString root = mainSaveDirectoryEnv();
        const QString name = WindowsDrive::driveOf(root);
        const auto drive = std::find_if(drives.begin(), drives.end(),
                                        [&](const DriveEntry& entry) { return entry.driveLetter == name; });
        if (drive == drives.end()) {
            throw std::runtime_error("no drive holds the install folder " + root.toStdString());
        }
        const QString free = drive->freeSpace ? QString::number(*drive->freeSpace) : QStringLiteral("null");
        const bool shortOfSpace = drive->freeSpace && totalSize > *drive->freeSpace;
        qCInfo(lcClient).noquote() << "download size" << totalSize << "free space" << free
                                   << (shortOfSpace ? "(not enough)" : "(enough)");
        if (shortOfSpace) {
            report(Messages::text("warningDownloadSize") + QString::number(totalSize) + QLatin1Char('/') +
                   free);
        }
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<MigrationResult> ClientPatchModule::migrateSaveDirectory()
{
    MigrationResult result;
    const QString oldRoot = mainSaveDirectoryEnv();
    const QString productFolder = mainSaveDirectoryEnv(QStringLiteral("velk_world"));
    if (oldRoot.section(QLatin1Char('/'), -1) == productFolder) {
        co_return result;
    }
    const QString newBase = oldRoot + QStringLiteral("/velk_world");
    const QString newRoot = oldRoot + QLatin1Char('/') + productFolder;
    co_await CustomDialog::show(dialogContext(), Messages::requestChangePath(oldRoot, newRoot),
                                DialogType::alert, DialogOptions().dismissible(false).withIcon());

    const QStringList versionFiles = (co_await getVersionFiles()).value_or(QStringList());
    const QString versionFile =
        versionFiles.isEmpty() ? QString()
                               : QString(versionFiles.first()).replace(QLatin1Char('\\'), QLatin1Char('/'));

    QStringList lines;
    bool canMove = !versionFile.isEmpty() && isFile(versionFile);
    if (canMove) {
        try {
            lines = readLines(versionFile);
            makeFolders(newRoot);
        } catch (const std::exception& e) {
            // Nothing moved yet: the next client run downloads into the new place instead.
            report(QStringLiteral("the installation cannot be moved: ") + QString::fromUtf8(e.what()));
            canMove = false;
        }
    }

    if (!canMove) {
        co_await CustomDialog::show(dialogContext(), Messages::text("failedMigrateFiles"), DialogType::alert,
                                    DialogOptions().dismissible(false).withIcon());
        co_await setBaseRoot(newBase);
        result.migrate = true;
        result.path = newBase;
        co_return result;
    }

    co_await CustomDialog::show(dialogContext(), Messages::text("migrateFiles"), DialogType::alert,
                                DialogOptions().dismissible(false).withIcon());
    for (qsizetype i = 3; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) {
            continue;
        }
        try {
            const auto [subfolder, relative] = placeOf(lines[i]);
            if (isFile(oldRoot + relative)) {
                if (!subfolder.isEmpty()) {
                    makeFolders(newRoot + subfolder);
                }
                renameFile(oldRoot + relative, newRoot + relative);
            }
        } catch (const std::exception& e) {
            // The next client run finds the file missing and fetches it.
            qCWarning(lcClient) << "a client file stays behind:" << e.what();
        }
    }
    try {
        renameFile(versionFile,
                   QString(versionFile).replace(versionFile.indexOf(oldRoot), oldRoot.size(), newRoot));
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    }
    co_await setBaseRoot(newBase);
    result.migrate = true;
    result.path = newBase;
    co_return result;
}

QCoro::Task<bool> ClientPatchModule::deleteAll()
{
    const QString root = mainSaveDirectoryEnv();
    const QString executable = root + QLatin1Char('/') + gameExecutable();
    const bool hadExecutable = isFile(executable);
    std::exception_ptr failure;
    try {
        // The game first: while it runs it holds its executable, and the removal stops before
        // anything else is gone.
        if (hadExecutable) {
            removeFile(executable);
        }
        if (!QFileInfo(root).isDir()) {
            co_return false;
        }
        removeTree(root);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errors::describe(failure);
    co_await CustomDialog::show(dialogContext(),
                                ErrorModule::commonErrorMsg(text).value_or(Messages::text("failedUninstall")),
                                DialogType::alert, DialogOptions().withIcon());
    report(text + QStringLiteral(" / exeFile : ") + (hadExecutable ? executable : QStringLiteral("null")));
    co_return false;
}

QCoro::Task<QList<DriveEntry>> WindowsDrive::getDrives()
{
    QList<DriveEntry> drives;
    try {
        for (const native::Drive& drive : native::listDrives()) {
            DriveEntry entry;
            entry.driveLetter = QString::fromStdString(drive.name);
            if (drive.freeBytes) {
                entry.freeSpace = *drive.freeBytes;
            }
            drives.append(entry);
        }
    } catch (const std::exception& e) {
        report(QStringLiteral("the drive list is not available: ") + QString::fromUtf8(e.what()));
        drives.clear();
    }
    co_return drives;
}

QString WindowsDrive::driveOf(const QString& path)
{
    return QString::fromStdString(native::driveOf(path.toStdString()));
}

} // namespace velk
