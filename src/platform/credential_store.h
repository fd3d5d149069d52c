#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// Secrets the launcher keeps for the player between runs (the proxy password), never in the
// settings file as they are. Linux: the Secret Service of the session. Windows: sealed with DPAPI
// for the current user; the sealed form is what the settings then keep.
class CredentialStore {
public:
    // Where a stored secret went.
    struct Kept {
        // False when no store was usable: the caller keeps the secret for this session only.
        bool persistent = false;
        // What the settings file keeps in its place, where the platform seals in place.
        std::optional<QString> sealed;
    };

    static QCoro::Task<Kept> store(QString key, QString secret);
    // The secret stored under key, or nullopt; sealed is what the settings kept for it.
    static QCoro::Task<std::optional<QString>> load(QString key, std::optional<QString> sealed);
    static QCoro::Task<void> remove(QString key);
};

} // namespace velk
