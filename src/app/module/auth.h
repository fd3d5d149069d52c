#pragma once

#include <optional>

#include <QString>

namespace velk {

// The player's session, in memory only: every start of the launcher needs a new login.
class AuthModule {
public:
    // The environment the launcher talks to: "live", "liveqa", "qa" or "dev".
    static QString currentEnv();
    static void setCurrentEnv(const QString& environment);
    // Authenticates the player's requests (the "Zuredu-Diverizudor" header); "" when logged out.
    static QString accessKey();
    static void setAccessKey(const QString& accessKey);
    // The one-time game-start token of a login link; "" after an ID and password login.
    static QString token();
    static void setToken(const QString& token);
    static std::optional<qint64> uid();
    static void setUid(std::optional<qint64> uid);

    static bool isLoggedIn() { return !accessKey().isEmpty(); }

    // Logged out, environment "live": the state at process start.
    static void reset();
};

} // namespace velk
