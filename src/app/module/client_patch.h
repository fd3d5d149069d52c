#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "app/patch/file_sync.h"

namespace velk {

class CancelToken;

// The outcome of a client check or download.
enum class DownloadResultState {
    success,  // every file of the list is in place
    notStart, // nothing transferred: up to date, declined, or no version information
    paused,   // stopped by the player, after an error, or the version file's transfer was cancelled
    retry,    // a file failed and the player chose to resume; the caller starts again
    error,    // the version file or the list could not be fetched, or the run failed
};

// What a run of the client check is for; each asks its own questions.
enum class ClientRunMode {
    check,     // the automatic check and the reinstall: the install folder is checked first
    download,  // the install button
    manual,    // the settings menu's file check: every file, after a question
    automatic, // the update before the game starts: no questions
};

// What moving an old installation into the product folder did: whether the base root changed,
// and to what.
class MigrationResult {
public:
    bool migrate = false;
    std::optional<QString> path;
};

// The game client's install location and its installation: the base root the player chose, the
// install root of the current environment, its temp folder, the client's version files, and the
// check, download, migration and removal of the client.
class ClientPatchModule {
public:
    // Cancelling the token pauses the run, wherever it is.
    static QCoro::Task<DownloadResultState> checkClientVer(FileProgressCallback onProgress,
                                                           FileCountCallback onFileCount, ClientRunMode mode,
                                                           bool force,
                                                           std::shared_ptr<CancelToken> cancelToken);
    static QCoro::Task<DownloadResultState>
    downloadClientVer(QString patchFile, QString versionFilePath, FileProgressCallback onProgress,
                      FileCountCallback onFileCount, bool force, ClientRunMode mode,
                      std::optional<QString> previousVersionFile, std::shared_ptr<CancelToken> cancelToken);
    // Fetches the entries of a patch list into the temp folder and moves the files into the install
    // root once every one has arrived. verify (the file check): present files are hashed first, and
    // one holding other bytes than its entry names is fetched again.
    static QCoro::Task<DownloadResultState> downloadWorld(PatchList list, FileProgressCallback onProgress,
                                                          FileCountCallback onFileCount, bool force,
                                                          std::shared_ptr<CancelToken> cancelToken,
                                                          bool verify = false,
                                                          std::vector<RenamedEntry> renamed = {});

    // Moves an installation of earlier launchers, made directly in the chosen folder, into its
    // "velk_world" subfolder.
    static QCoro::Task<MigrationResult> migrateSaveDirectory();
    // Removes the install root; false when there was none or the removal failed (shown to the player).
    static QCoro::Task<bool> deleteAll();

    static QString getBaseRoot();
    // Changes the base root and stores it as the download path.
    static QCoro::Task<void> setBaseRoot(QString baseRoot);
    // The install root for path (or the base root): unchanged for "live", "<path>_<env>" otherwise.
    static QString mainSaveDirectoryEnv(const std::optional<QString>& path = std::nullopt);
    static QString tempFolder() { return mainSaveDirectoryEnv() + QStringLiteral("/temp"); }
    // Entries of the install root whose name holds "client_"; nullopt when the root does not exist.
    static QCoro::Task<std::optional<QStringList>> getVersionFiles();
    // "…/client_1.4.2.txt" -> "1.4.2".
    static QString getVersionNameFormFile(const QString& entry);
    static QCoro::Task<void> deleteTempFolder();

    // Forgets the base root, so that the next use reads the settings again. For tests.
    static void reset();

private:
    // Puts the entry's copy from the temp folder in place of the installed file, in one step; a
    // file another program holds is tried again for a while, then the player is told which file
    // (and, where the system tells, which program) and chooses to try again or to stop. False when
    // the copy stays in the temp folder.
    static QCoro::Task<bool> moveIntoPlace(QString root, QString temp, const PatchEntry& entry);
    // Reports when the install drive has less free space than the download needs; never stops it.
    static QCoro::Task<void> noteFreeSpace(qint64 totalSize);
};

// One storage volume for the free-space note: its name ("C:" on Windows, a mount point here) and
// its free bytes, absent when it cannot tell.
class DriveEntry {
public:
    QString driveLetter;
    std::optional<qint64> freeSpace;
};

class WindowsDrive {
public:
    // Never fails: a failure is reported and gives an empty list.
    static QCoro::Task<QList<DriveEntry>> getDrives();
    // The name of the volume holding path, as getDrives() names it; "" when none does.
    static QString driveOf(const QString& path);
};

} // namespace velk
