#pragma once

#include <QString>

namespace velk {

// A link in the launcher's URL scheme that logs the player in: its text holds "auth" and its
// query "token", "accessKey" and "env".
struct LoginLink {
    QString token;
    QString accessKey;
    QString environment;

    // Whether the text counts as a login link at all (it holds "auth" anywhere).
    static bool isLoginLink(const QString& text);
    // The three values; throws std::runtime_error with the errorLoginInfo text when one is missing,
    // when the access key holds a control character, when the environment is not one of
    // AuthModule::environments(), or when the token is not plain.
    static LoginLink parse(const QString& text);
    // The link's query for an error report: the values of "token" and "accessKey" left out.
    static QString queryForReport(const QString& text);
};

// Whether a one-time game token is a plain token (letters, digits and "-._~+="), the only kind that
// goes onto the game's command line.
bool isPlainToken(const QString& token);

// Update progress as the screens show it: done / total in percent, one decimal ("37.5").
// An empty update counts as complete.
QString updateProgressText(int total, int done);

} // namespace velk
