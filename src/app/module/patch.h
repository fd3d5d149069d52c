#pragma once

#include <functional>

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "app/module/self_update_questions.h"
#include "app/patch/file_sync.h"

namespace velk {

using UpdateStartedCallback = std::function<void(bool started)>;

// The launcher's root folder and its own update: a newer launcher fetched into a version folder of
// its own through the download engine, the URL scheme pointed at it, and the new version started.
class PatchModule {
public:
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
    // is back in control). What the player is asked and told goes through questions.
    static QCoro::Task<bool> getPatchInfo(QString environment, SelfUpdateQuestions& questions,
                                          UpdateStartedCallback onUpdateStarted,
                                          FileProgressCallback onProgress, FileCountCallback onFileCount);
    static QCoro::Task<bool> checkLauncherVer(SelfUpdateQuestions& questions,
                                              UpdateStartedCallback onUpdateStarted,
                                              FileProgressCallback onProgress, FileCountCallback onFileCount,
                                              QJsonObject launcherEntry);
    static QCoro::Task<bool> downloadPatchVer(QString patchFile, QString version,
                                              SelfUpdateQuestions& questions,
                                              UpdateStartedCallback onUpdateStarted,
                                              FileProgressCallback onProgress, FileCountCallback onFileCount);
    // Brings the new version's files into its folder; a failed file that the player chooses to go
    // on after runs the list again.
    static QCoro::Task<bool> selfDownloadLauncher(PatchList list, QString version,
                                                  SelfUpdateQuestions& questions,
                                                  FileProgressCallback onProgress,
                                                  FileCountCallback onFileCount);
    // Pauses the update in progress: its transfer ends, and the player is told.
    static void cancelUpdate();
    // Asks the host to start a program; a refusal is reported.
    static QCoro::Task<void> startNewVersion(QString executable);

    // Whether announced ("x.y.z", a "+build" is ignored) is newer than own; throws
    // std::invalid_argument when either has fewer than three numeric pieces.
    static bool isNewerVersion(const QString& own, const QString& announced);
    // Whether an announced version (without its "+build") may name a folder: three decimal numbers
    // and nothing else.
    static bool isPlainVersion(const QString& version);
    static QString launcherPatchListPath() { return launcherRoot() + QStringLiteral("/launcher_patch.txt"); }

    // Back to the initial root. For tests.
    static void reset();
};

} // namespace velk
