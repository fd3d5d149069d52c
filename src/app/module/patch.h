#pragma once

#include <functional>

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "app/rest_api/api_method.h"

namespace velk {

// The outcome of one run over a patch list.
enum class DownloadResult {
    success, // every entry was handled
    failed,  // the run ended, but not at the list's last position
    cancel,  // paused, or the player chose to stop after a failure
    retry,   // the player chose to go on after a failure: run the list again
};

using FileCountCallback = std::function<void(int total, int done)>;
using UpdateStartedCallback = std::function<void(bool started)>;

// The launcher's own folders and the download engine that every patch list goes through.
class PatchModule {
public:
    // An entry's result: its position when done, kCancelled or kFailed.
    static constexpr int kCancelled = -1;
    static constexpr int kFailed = -2;

    // Forward slashes, no trailing slash.
    static QString launcherRoot();

    // Finds the launcher root from where the running executable lives: its folder, or the folder
    // above when the executable sits in the folder of its own version. When the host cannot say,
    // the root stays as it was and the failure is reported.
    static QCoro::Task<void> setCurrentDirectory();

    // Removes what earlier launcher versions left in the launcher root: the folders of other
    // versions that hold a launcher, and the launcher patch list. Only when the running launcher
    // sits in a version folder of its own; nothing else of the root is touched.
    static QCoro::Task<void> deletePastLauncherVersion();

    // The launcher's update check at every login. Without a newer version it returns true; with one
    // (and the player's agreement) the launcher is replaced and the process ends. False whenever the
    // process is ending: nothing after it may run (the exit takes effect only when the event loop
    // is back in control).
    static QCoro::Task<bool> getPatchInfo(QString environment, UpdateStartedCallback onUpdateStarted,
                                          ProgressCallback onProgress, FileCountCallback onFileCount);
    static QCoro::Task<bool> checkLauncherVer(UpdateStartedCallback onUpdateStarted,
                                              ProgressCallback onProgress, FileCountCallback onFileCount,
                                              QJsonObject launcherEntry);
    static QCoro::Task<bool> downloadPatchVer(QString patchFile, QString version,
                                              UpdateStartedCallback onUpdateStarted,
                                              ProgressCallback onProgress, FileCountCallback onFileCount);
    static QCoro::Task<bool> selfDownloadLauncher(QStringList lines, QString version,
                                                  ProgressCallback onProgress, FileCountCallback onFileCount);
    // Asks the host to start a program; a refusal is reported.
    static QCoro::Task<void> startNewVersion(QString executable);

    // Whether announced ("x.y.z", a "+build" is ignored) is newer than own; throws
    // std::invalid_argument when either has fewer than three numeric pieces.
    static bool isNewerVersion(const QString& own, const QString& announced);
    // Whether an announced version (without its "+build") may name a folder: three decimal numbers
    // and nothing else.
    static bool isPlainVersion(const QString& version);
    static QString launcherPatchListPath() { return launcherRoot() + QStringLiteral("/launcher_patch.txt"); }

    // Brings every entry of a patch list into root, one file after the other. A file whose
    // local copy carries the list's date is not requested. A pause ends the run with cancel; a
    // failed file asks the player whether to go on (retry) or stop (cancel).
    static QCoro::Task<DownloadResult> startDownload(QString root, QString baseAddress, QStringList entries,
                                                     ProgressCallback onProgress,
                                                     FileCountCallback onFileCount, bool force = false,
                                                     bool useTemp = false);
    static QCoro::Task<int> downLoadEachFile(QString root, QString baseAddress, int position,
                                             QStringList fields, ProgressCallback onProgress, bool force,
                                             bool useTemp);

    // Reads the patch lists' date form ("Tue, 3 Oct 2023 08:12:45 KST") as local time; the zone
    // name is ignored. Throws std::invalid_argument for anything else.
    static QDateTime formatDateTime(const QString& text);
    // The same form, written: no leading zero on the day, local time, one blank, no zone.
    static QString writeDateTime(const QDateTime& time);

    // Back to the initial root. For tests.
    static void reset();
};

} // namespace velk
