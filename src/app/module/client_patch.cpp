#include "app/module/client_patch.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include "app/app_log_categories.h"
#include "app/app_preference/app_instance.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/download_settings.h"
#include "app/module/error_report.h"
#include "app/module/native_channel.h"
#include "app/module/signed_lists.h"
#include "app/module/sync_dialogs.h"
#include "app/patch/download.h"
#include "app/patch/file_ops.h"
#include "app/patch/list_signature.h"
#include "app/patch/root_lock.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/api_path.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/error_sink.h"
#include "platform/file_system.h"
#include "platform/native/drives.h"
#include "platform/native/platform_constants.h"
#include "platform/task.h"
#include "velk_build_settings.h"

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

// Whether a version from the patch info can name a file of its own in the install root.
bool isSafeVersion(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+_-][A-Za-z0-9.+_-]*$"));
    return pattern.match(version).hasMatch();
}

// Tells the player of a failure in the words of its kind (a file another program holds, a missing
// right), else as a system error; the studio hears of it.
QCoro::Task<void> showFailure(QString text)
{
    report(text);
    co_await CustomDialog::show(
        dialogContext(), ErrorModule::commonErrorMsg(text, true).value_or(Messages::text("errorSystem")),
        DialogType::alert, DialogOptions().withIcon());
}

// The version file: the list's bytes with the list's date, in place of whatever stood there.
void writeVersionFile(const QString& path, const QByteArray& bytes, qint64 seconds)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(
            ("cannot write the version file " + path + QStringLiteral(": ") + file.errorString())
                .toStdString());
    }
    file_ops::setModificationSeconds(path, seconds);
}

QString gigabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1e9, 'f', 2);
}

} // namespace

QCoro::Task<DownloadResultState> ClientPatchModule::checkClientVer(FileProgressCallback onProgress,
                                                                   FileCountCallback onFileCount,
                                                                   ClientRunMode mode, bool force,
                                                                   std::shared_ptr<CancelToken> cancelToken)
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
    if (mode == ClientRunMode::check && QFileInfo(tempFolder()).isDir()) {
        answer = co_await CustomDialog::show(
            dialogContext(), Messages::text("continueInstall"), DialogType::alert,
            DialogOptions().labels(Messages::text("confirmButton")).dismissible(false).withIcon());
    }
    if (answer == false) {
        co_await deleteTempFolder();
    }
    if (mode == ClientRunMode::check && !force && sameVersion && answer != true) {
        co_return DownloadResultState::notStart;
    }

    const QString versionFilePath =
        mainSaveDirectoryEnv() + QStringLiteral("/client_") + patchVersion + QStringLiteral(".txt");
    const DownloadResultState result = co_await downloadClientVer(
        patchFile, versionFilePath, onProgress, onFileCount, force, mode, previousVersionFile, cancelToken);

    // Until every file of the new version is in place, the previous version file describes the
    // installed game, and the next update compares against it.
    if (result != DownloadResultState::success) {
        co_return result;
    }
    for (const QString& entry : versionFiles) {
        if (!entry.contains(patchVersion) && file_ops::isFile(entry)) {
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

QCoro::Task<DownloadResultState> ClientPatchModule::downloadClientVer(
    QString patchFile, QString versionFilePath, FileProgressCallback onProgress,
    FileCountCallback onFileCount, bool force, ClientRunMode mode, std::optional<QString> previousVersionFile,
    std::shared_ptr<CancelToken> cancelToken)
{
    const bool manual = mode == ClientRunMode::manual;
    const bool automatic = mode == ClientRunMode::automatic;
    PatchList list;
    // The date of a list that arrived anew: written as the version file once the run succeeded. A
    // list the server found unchanged is the version file already.
    std::optional<qint64> freshListSeconds;
    std::exception_ptr failure;
    try {
        // The list names the game's executable, which the launcher runs.
        requireTrustedSource(patchFile);
        // Fetched outside the install root: nothing there changes before the run has succeeded.
        const QTemporaryDir staging;
        if (!staging.isValid()) {
            throw std::runtime_error("no folder to fetch the client's patch list into: " +
                                     staging.errorString().toStdString());
        }
        DownloadRequest request =
            DownloadRequest::forList(patchFile, staging.filePath(QStringLiteral("list.txt")), cancelToken);
        // Asked for only if it changed since this version's file here, when there is one.
        if (const qint64 seconds = file_ops::modificationSeconds(versionFilePath); seconds >= 0) {
            request.ifModifiedSince = writeDateTime(QDateTime::fromSecsSinceEpoch(seconds));
        }
        const QString stagedPath = request.savePath;
        const HttpResponse response = co_await download(std::move(request));
        if (response.statusCode == 304) {
            qCInfo(lcClient) << "the client's patch list is unchanged:" << versionFilePath;
            list = PatchList::read(versionFilePath);
        } else {
            const std::optional<QString> lastModified = response.header(QStringLiteral("last-modified"));
            if (!lastModified) {
                qCWarning(lcClient) << "the client's patch list came without its date";
                co_return DownloadResultState::error;
            }
            freshListSeconds = formatDateTime(*lastModified).toSecsSinceEpoch();
            list = PatchList::read(stagedPath);
        }
        if (const std::optional<QString> cut = list.cutProblem()) {
            throw std::runtime_error(("the client's patch list is not whole: " + *cut).toStdString());
        }
        if (build::kSignedClientList) {
            const std::optional<QString> refusal =
                co_await SignedLists::check(patchFile, list, SignedListKind::client, cancelToken);
            if (refusal) {
                throw std::runtime_error(("the client's patch list is refused: " + *refusal).toStdString());
            }
        }
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::cancelled) {
            co_return DownloadResultState::paused;
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await showFailure(errors::describe(failure));
        co_return DownloadResultState::error;
    }

    std::optional<ChangedList> changed;
    if (!manual && previousVersionFile) {
        try {
            changed = changedEntries(list, PatchList::read(*previousVersionFile));
        } catch (const std::exception& e) {
            // Without the old list every entry is checked; the engine still skips current files.
            report(QString::fromUtf8(e.what()));
        }
    }

    const std::optional<qint64> totalSize = list.totalSize();
    if (!totalSize) {
        qCWarning(lcClient) << "the client's patch list names no total size";
    }

    if (!automatic) {
        const QString size = gigabytes(changed ? changed->size : totalSize.value_or(0));
        const QString message = manual    ? Messages::text("startInspect")
                                : changed ? Messages::updateDownload(size)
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

    if (totalSize) {
        co_await noteFreeSpace(*totalSize);
    }

    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    PatchList toFetch = changed ? changed->list : list;
    std::vector<RenamedEntry> renamed = changed ? changed->renamed : std::vector<RenamedEntry>{};
    const DownloadResultState result = co_await downloadWorld(std::move(toFetch), onProgress, onFileCount,
                                                              force, cancelToken, manual, std::move(renamed));
    if (result != DownloadResultState::success || !freshListSeconds) {
        co_return result;
    }
    std::optional<QString> unwritten;
    try {
        writeVersionFile(versionFilePath, list.bytes(), *freshListSeconds);
    } catch (const std::exception& e) {
        unwritten = QString::fromUtf8(e.what());
    }
    if (unwritten) {
        // The files are in place; the next check compares against the older list and finds them current.
        co_await showFailure(*unwritten);
        co_return DownloadResultState::error;
    }
    co_return DownloadResultState::success;
}

QCoro::Task<DownloadResultState> ClientPatchModule::downloadWorld(
    PatchList list, FileProgressCallback onProgress, FileCountCallback onFileCount, bool force,
    std::shared_ptr<CancelToken> cancelToken, bool verify, std::vector<RenamedEntry> renamed)
{
    const QString root = mainSaveDirectoryEnv();
    const QString baseAddress = list.baseAddress();
    try {
        requireTrustedSource(baseAddress);
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
        co_return DownloadResultState::error;
    }
    // One update of the folder at a time, held across the run and the move into place after it.
    const std::shared_ptr<RootLock> lock = RootLock::take(root);
    if (!lock) {
        co_await CustomDialog::show(dialogContext(), Messages::text("anotherUpdateRunning"),
                                    DialogType::alert, DialogOptions().withIcon());
        co_return DownloadResultState::paused;
    }
    SyncDialogs dialogs;
    // While the files are hashed the bar shows the check's share done and the files still to go.
    const VerifyProgressCallback onVerifyProgress = [onProgress, onFileCount, files = list.size(),
                                                     counted = false](qint64 done, qint64 total) mutable {
        if (onFileCount && !std::exchange(counted, true)) {
            onFileCount(files, 0);
        }
        if (onProgress) {
            onProgress(FileProgress{.received = done, .total = total, .phase = SyncPhase::verifying});
        }
    };
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    SyncJob job{.root = root,
                .baseAddress = baseAddress,
                .list = list,
                .force = force,
                .useTemp = true,
                .verify = verify,
                .renamed = renamed,
                .cancelToken = cancelToken,
                .questions = &dialogs,
                .jobs = DownloadSettingsModule::current().jobs,
                .onFileProgress = onProgress,
                .onFileCount = onFileCount,
                .onVerifyProgress = onVerifyProgress,
                .rootLock = lock};
    const DownloadResult result = co_await FileSync::startDownload(std::move(job));
    switch (result) {
    case DownloadResult::success:
        break;
    case DownloadResult::failed:
    case DownloadResult::busy:
        co_return DownloadResultState::error;
    case DownloadResult::retry:
        co_return DownloadResultState::retry;
    case DownloadResult::cancel:
        co_return DownloadResultState::paused;
    }

    const QString temp = tempFolder();
    bool allInPlace = true;
    for (const PatchEntry& entry : list.entries()) {
        if (!co_await moveIntoPlace(root, temp, entry)) {
            allInPlace = false;
        }
    }
    if (!allInPlace) {
        // What could not be moved waits in the temp folder: the next run moves it without fetching it
        // again, and until then the previous version file describes the game.
        co_return DownloadResultState::error;
    }
    for (const RenamedEntry& entry : renamed) {
        if (entry.dropFrom && file_ops::isFile(root + entry.from)) {
            try {
                file_ops::removeFile(root + entry.from);
            } catch (const FileError& e) {
                // A file the update no longer names harms nothing where it is.
                qCWarning(lcClient).noquote() << "cannot remove the renamed file:" << e.text();
            }
        }
    }
    const QString executable = root + QLatin1Char('/') + gameExecutable();
    if (file_ops::isFile(executable) && !file_ops::makeRunnable(executable)) {
        report(QStringLiteral("the game cannot be made runnable: ") + executable);
    }
    co_await deleteTempFolder();
    co_return DownloadResultState::success;
}

QCoro::Task<bool> ClientPatchModule::moveIntoPlace(QString root, QString temp, const PatchEntry& entry)
{
    std::optional<qint64> listSeconds;
    if (!entry.problem()) {
        listSeconds = listDateSeconds(entry.date);
    }
    const QString relative = entry.relativePath();
    const auto copy = listSeconds ? file_ops::timeAndSize(temp + relative) : std::nullopt;
    // Only the copy this run counted as the entry's goes into place; any other (of an earlier
    // version, say) goes with the temp folder.
    if (!copy || copy->first != *listSeconds || (entry.size && *entry.size != copy->second)) {
        co_return true;
    }
    for (;;) {
        std::exception_ptr failure;
        std::optional<int> errorNumber;
        try {
            const QString subfolder = QString::fromUtf8(entry.subfolder());
            file_ops::checkNoLinkBelow(root, subfolder);
            if (!QFileInfo(root + subfolder).isDir()) {
                file_ops::makeFolders(root + subfolder);
            }
            co_await file_ops::replaceFile(temp + relative, root + relative);
            co_return true;
        } catch (const FileError& e) {
            errorNumber = e.errorNumber();
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        const QString text = errors::describe(failure);
        qCWarning(lcClient).noquote() << "cannot move a file into place:" << text;
        report(text);
        const QString message =
            (errorNumber ? SyncDialogs::heldBy(root + relative, *errorNumber) : std::nullopt)
                .value_or(ErrorModule::commonErrorMsg(text).value_or(Messages::text("errorDownload")) +
                          QLatin1Char('\n') + QDir::toNativeSeparators(root + relative));
        const bool again = co_await CustomDialog::show(
            dialogContext(), message, DialogType::confirm,
            DialogOptions()
                .labels(Messages::text("retryButton"), Messages::text("confirmButton"))
                .dismissible(false)
                .withIcon());
        if (!again) {
            co_return false;
        }
    }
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

    PatchList list;
    bool canMove = !versionFile.isEmpty() && file_ops::isFile(versionFile);
    if (canMove) {
        try {
            list = PatchList::read(versionFile);
            file_ops::makeFolders(newRoot);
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
    for (const PatchEntry& entry : list.entries()) {
        try {
            if (const std::optional<QString> problem = entry.problem()) {
                throw std::invalid_argument(problem->toStdString());
            }
            const QString subfolder = QString::fromUtf8(entry.subfolder());
            const QString relative = entry.relativePath();
            if (file_ops::isFile(oldRoot + relative)) {
                if (!subfolder.isEmpty()) {
                    file_ops::makeFolders(newRoot + subfolder);
                }
                file_ops::renameFile(oldRoot + relative, newRoot + relative);
            }
        } catch (const std::exception& e) {
            // The next client run finds the file missing and fetches it.
            qCWarning(lcClient) << "a client file stays behind:" << e.what();
        }
    }
    try {
        file_ops::renameFile(
            versionFile, QString(versionFile).replace(versionFile.indexOf(oldRoot), oldRoot.size(), newRoot));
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
    const bool hadExecutable = file_ops::isFile(executable);
    std::exception_ptr failure;
    std::optional<FileError> fileFailure;
    try {
        // The game first: while it runs it holds its executable, and the removal stops before
        // anything else is gone. A program letting go of it soon is waited for.
        if (hadExecutable) {
            co_await file_ops::whileHeld([&] { file_ops::removeFile(executable); });
        }
        if (!QFileInfo(root).isDir()) {
            co_return false;
        }
        file_ops::removeTree(root);
        co_return true;
    } catch (const FileError& e) {
        fileFailure = e;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errors::describe(failure);
    const std::optional<QString> holder =
        fileFailure ? SyncDialogs::heldBy(fileFailure->path(), fileFailure->errorNumber()) : std::nullopt;
    co_await CustomDialog::show(
        dialogContext(),
        holder.value_or(ErrorModule::commonErrorMsg(text).value_or(Messages::text("failedUninstall"))),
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
