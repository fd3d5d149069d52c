#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// The app state that other parts read while the launcher runs, loaded from the settings at start.
class AppInstance {
public:
    static QCoro::Task<void> start();
    static QCoro::Task<void> _initValues();

    // The folder the client is installed into; absent means the default folder.
    static std::optional<QString> downloadPath();
    // Memory first, then the store, so a read right after sees the new path.
    static QCoro::Task<void> setDownloadPath(QString path);
    // Stored, not waited for; the version is not kept in memory.
    static void setClientVersion(const QString& version);

    // Back to the state before start(). For tests.
    static void reset();
};

} // namespace velk
