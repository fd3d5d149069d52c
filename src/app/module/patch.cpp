#include "app/module/patch.h"

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/app_log_categories.h"
#include "app/module/common_method.h"
#include "app/module/download_settings.h"
#include "app/module/error_report.h"
#include "app/module/native_channel.h"
#include "app/module/signed_lists.h"
#include "app/module/url_scheme.h"
#include "app/patch/download.h"
#include "app/patch/file_ops.h"
#include "app/patch/list_signature.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/cancel_token.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "platform/error_sink.h"
#include "platform/file_system.h"
#include "platform/native/installed_version.h"
#include "platform/native/platform_constants.h"
#include "platform/native/process_info.h"
#include "platform/package_info.h"

namespace velk {

namespace {

constexpr int kCleanUpAttempts = 20;
constexpr std::chrono::milliseconds kCleanUpRetry(500);

struct PatchState {
    QString launcherRoot = QString::fromStdString(platform::defaultLauncherRoot());
    // The update's transfers end when it is cancelled; one per update run.
    std::shared_ptr<CancelToken> updateToken;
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

const QRegularExpression& versionFolderName()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    return pattern;
}

QString ownVersion()
{
    return PackageInfo::current().version;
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

// An update that is not the studio's: nothing of it runs, the running launcher goes on.
QCoro::Task<bool> refuseUpdate(SelfUpdateQuestions& questions, QString why)
{
    qCWarning(lcPatch).noquote() << "launcher update refused:" << why;
    reportNow(QStringLiteral("launcher update refused: ") + why);
    co_await questions.stopped(SelfUpdateStop::systemError, {});
    co_return true;
}

// Why the launcher must not update into <root>/<version>, or nullopt. A root that is itself named
// like a version is the folder of some version: a launcher that runs from one not its own (or from
// one below its own) takes it for the root, and a new version put below it nests a level deeper at
// every start.
std::optional<QString> updateFolderRefusal(const QString& version)
{
    const QString root = PatchModule::launcherRoot();
    if (!versionFolderName().match(root.section(QLatin1Char('/'), -1)).hasMatch()) {
        return std::nullopt;
    }
    return QStringLiteral("the root %1 of launcher %2 is a version folder itself; %3 would go into a folder "
                          "below it")
        .arg(root, ownVersion(), version);
}

// The player's answers during the launcher's own update. Under a signed list, a file whose bytes
// are not those the list names is no passing failure to go on after: someone changed it, and the
// update stops.
class UpdateQuestions : public SyncQuestions {
public:
    UpdateQuestions(SelfUpdateQuestions& player, bool signedList)
        : m_player(player)
        , m_signedList(signedList)
    {
    }

    QCoro::Task<void> paused() override { return m_player.paused(); }
    QCoro::Task<bool> goOnAfterFailure(EntryFailure failure) override
    {
        if (m_signedList && failure.contentMismatch) {
            m_tampered = failure.text;
            co_return false;
        }
        co_return co_await m_player.goOnAfterFailure(std::move(failure));
    }
    void report(QString text) override { m_player.report(std::move(text)); }

    const std::optional<QString>& tampered() const { return m_tampered; }

private:
    SelfUpdateQuestions& m_player;
    bool m_signedList;
    std::optional<QString> m_tampered;
};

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
        co_await CommonMethodModule::createShortcut(root, true);
        if (native::updateInstalledVersion(files::nativePathText(root), own.toStdString())) {
            qCInfo(lcPatch).noquote() << "the installed programs list this launcher as" << own;
        }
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

QCoro::Task<bool> PatchModule::getPatchInfo(QString environment, SelfUpdateQuestions& questions,
                                            UpdateStartedCallback onUpdateStarted,
                                            FileProgressCallback onProgress, FileCountCallback onFileCount)
{
    std::exception_ptr failure;
    try {
        const ApiResult result = co_await ApiMethod::get(ApiPath::patchApi(environment));
        ErrorModule::reportFailure(result);
        const auto response = result.answer();
        if (!response || response->statusCode != 200) {
            reportNow(response ? QString::number(response->statusCode) : QStringLiteral("null"));
            co_await questions.stopped(SelfUpdateStop::systemError, {});
            shell::exitProcess(0);
            co_return false;
        }
        const QJsonObject body = response->data.toObject();
        const QJsonObject info =
            (body.contains(QStringLiteral("data")) ? body.value(QStringLiteral("data"))
                                                   : body.value(QStringLiteral("result")))
                .toObject();
        co_return co_await checkLauncherVer(questions, onUpdateStarted, onProgress, onFileCount,
                                            info.value(QStringLiteral("launcher")).toObject());
    } catch (...) {
        failure = std::current_exception();
    }
    reportNow(errors::describe(failure));
    co_await questions.stopped(SelfUpdateStop::systemError, {});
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

QCoro::Task<bool> PatchModule::checkLauncherVer(SelfUpdateQuestions& questions,
                                                UpdateStartedCallback onUpdateStarted,
                                                FileProgressCallback onProgress,
                                                FileCountCallback onFileCount, QJsonObject launcherEntry)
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
    if (const std::optional<QString> refusal = updateFolderRefusal(version)) {
        co_return co_await refuseUpdate(questions, *refusal);
    }
    if (co_await questions.updateNow()) {
        co_return co_await downloadPatchVer(patchFile, version, questions, onUpdateStarted, onProgress,
                                            onFileCount);
    }
    if (onUpdateStarted) {
        onUpdateStarted(false);
    }
    co_return true;
}

QCoro::Task<bool> PatchModule::downloadPatchVer(QString patchFile, QString version,
                                                SelfUpdateQuestions& questions,
                                                UpdateStartedCallback onUpdateStarted,
                                                FileProgressCallback onProgress,
                                                FileCountCallback onFileCount)
{
    requireTrustedSource(patchFile);
    const QString listPath = launcherPatchListPath();
    state().updateToken = std::make_shared<CancelToken>();
    std::exception_ptr failure;
    try {
        DownloadRequest request = DownloadRequest::forList(patchFile, listPath, state().updateToken);
        const HttpResponse response = co_await download(std::move(request));
        if (response.statusCode == 200) {
            const std::optional<QString> lastModified = response.header(QStringLiteral("last-modified"));
            if (!lastModified) {
                // Without the list's date there is nothing to compare with next time: no update now.
                co_return true;
            }
            if (!files::setModificationTime(listPath, formatDateTime(*lastModified).toSecsSinceEpoch())) {
                qCWarning(lcPatch) << "cannot set the time of" << listPath;
            }
        } else if (response.statusCode != 304) {
            co_await questions.stopped(SelfUpdateStop::systemError, {});
        }
    } catch (const DownloadError& e) {
        if (e.kind() != DownloadError::Kind::cancelled) {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = errors::describe(failure);
        reportNow(text);
        co_await questions.stopped(SelfUpdateStop::listFailed, text);
    }

    // The list of an earlier check serves when this one could not be fetched; without any, the
    // update stops here.
    if (!file_ops::isFile(listPath)) {
        throw std::runtime_error("no launcher patch list at " + listPath.toStdString());
    }
    PatchList list = PatchList::read(listPath);
    if (studioPublicKey()) {
        // Checked on the very bytes the update then runs from.
        const std::optional<QString> refusal =
            co_await SignedLists::check(patchFile, list, SignedListKind::launcher, state().updateToken);
        if (refusal) {
            co_return co_await refuseUpdate(questions, *refusal);
        }
    }
    if (onUpdateStarted) {
        onUpdateStarted(true);
    }
    co_return co_await selfDownloadLauncher(std::move(list), version, questions, onProgress, onFileCount);
}

QCoro::Task<bool> PatchModule::selfDownloadLauncher(PatchList list, QString version,
                                                    SelfUpdateQuestions& player,
                                                    FileProgressCallback onProgress,
                                                    FileCountCallback onFileCount)
{
    const QString versionFolder = launcherRoot() + QLatin1Char('/') + version;
    requireTrustedSource(list.baseAddress());
    if (!state().updateToken) {
        state().updateToken = std::make_shared<CancelToken>();
    }
    const bool signedList = studioPublicKey().has_value();
    UpdateQuestions questions(player, signedList);
    DownloadResult result = DownloadResult::retry;
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    const SyncJob job{.root = versionFolder,
                      .baseAddress = list.baseAddress(),
                      .list = list,
                      // A folder left by an earlier attempt may hold a file of the listed date and
                      // size that is not the studio's: under a signed list only the hash decides.
                      .verify = signedList,
                      .cancelToken = state().updateToken,
                      .questions = &questions,
                      .jobs = DownloadSettingsModule::current().jobs,
                      .onFileProgress = onProgress,
                      .onFileCount = onFileCount};
    while (result == DownloadResult::retry) {
        result = co_await FileSync::startDownload(job);
    }
    state().updateToken.reset();
    if (questions.tampered()) {
        co_return co_await refuseUpdate(player, *questions.tampered());
    }
    if (result == DownloadResult::success) {
        const QString executable = versionFolder + QLatin1Char('/') +
                                   QString::fromLatin1(platform::kLauncherExecutable) +
                                   QString::fromLatin1(platform::kExecutableSuffix);
        // Nothing but the announced version is registered or started: a launcher of another
        // version would take its own version for the folder's, count that folder as the launcher
        // root and update into a folder below it, one level deeper at every start.
        const QString packaged = QString::fromStdString(native::programVersion(executable.toStdString()));
        if (packaged.section(QLatin1Char('+'), 0, 0) != version) {
            // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
            const QString why =
                QStringLiteral("the downloaded launcher is version %1, not the announced %2: %3")
                    .arg(packaged.isEmpty() ? QStringLiteral("(none it names)") : printable(packaged),
                         version, executable);
            co_return co_await refuseUpdate(player, why);
        }
        qCInfo(lcPatch).noquote() << "launcher" << version << "is in place";
        if (!file_ops::makeRunnable(executable)) {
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
            co_await player.stopped(SelfUpdateStop::systemError, {});
            shell::exitProcess(0);
            co_return false;
        }
        co_await startNewVersion(executable);
    } else if (result == DownloadResult::failed || result == DownloadResult::busy) {
        // Busy: another launcher is updating the same folder; the player hears so, not a silent end.
        co_await player.stopped(
            result == DownloadResult::busy ? SelfUpdateStop::busy : SelfUpdateStop::downloadFailed, {});
    }
    co_await sleepFor(std::chrono::seconds(1));
    shell::exitProcess(0);
    co_return false;
}

void PatchModule::cancelUpdate()
{
    if (state().updateToken) {
        state().updateToken->cancel();
    }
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
