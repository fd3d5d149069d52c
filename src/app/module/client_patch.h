#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velk {

// The outcome of a client check or download.
enum class DownloadResultState {
    success,  // every file of the list is in place
    notStart, // nothing transferred: up to date, declined, or no version information
    paused,   // stopped by the player, after an error, or the version file's transfer was cancelled
    retry,    // a file failed and the player chose to resume; the caller starts again
    error,    // the version file or the list could not be fetched, or the run failed
};

// The game client's install location: the base root the player chose, the install root of the
// current environment, its temp folder and the client's version files.
class ClientPatchModule {
public:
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
};

} // namespace velk
