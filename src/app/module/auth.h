#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "app/module/patch.h"

class QWidget;

namespace velk {

// The player's session, in memory only: every start of the launcher needs a new login.
class AuthModule {
public:
    // The environments there are, the players' own first.
    static const QStringList& environments();
    // Whether name is one of environments(), exactly, case included.
    static bool isEnvironment(const QString& name);
    // The environment the launcher talks to: one of environments().
    static QString currentEnv();
    // Throws std::invalid_argument for a name that is not one of environments().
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

    // Sets the session, runs the launcher's update check (which may end the process) and opens
    // the main screen. A failure shows errorLogin and leaves the screen as it is. An environment
    // that is not one of environments() throws (errorLoginInfo) before the session changes.
    // The launcher's update check asks and tells the player through updateQuestions.
    static QCoro::Task<void> login(QString accessKey, QString environment,
                                   SelfUpdateQuestions& updateQuestions, FileCountCallback onFileUpdated,
                                   FileProgressCallback onUpdateProgress,
                                   UpdateStartedCallback onUpdateStarted, QString token);
    // Ends the session on the server (when there is one), clears it, and shows the login screen.
    static QCoro::Task<void> loginOut();
    // Tells the player the session has expired, then logs out.
    static QCoro::Task<void> loginExpired(QWidget* context);

    // Logged out, environment "live": the state at process start.
    static void reset();
};

} // namespace velk
