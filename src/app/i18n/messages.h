#pragma once

#include <QString>

namespace velk {

// Every text the player sees, by key, in the current language. The Korean text is the default
// that a lookup falls back to before a catalog is loaded or when the language has none.
class Messages {
public:
    static QString text(const char* key);

    static QString appVersion(const QString& version);
    static QString envAppName(const QString& suffix);
    static QString completeMsg(const QString& operation);
    static QString pauseMsg(const QString& operation);
    static QString errorMsg(const QString& operation);
    static QString initDownload(const QString& size);
    static QString updateDownload(const QString& size);
    // A file that cannot be replaced while the program named holds it.
    static QString fileInUseBy(const QString& program, const QString& processId, const QString& file);
    static QString requestChangePath(const QString& current, const QString& example);
    // The time a download still needs, in whole seconds, minutes, or hours and minutes.
    static QString secondsLeft(qint64 seconds);
    static QString minutesLeft(qint64 minutes);
    static QString hoursLeft(qint64 hours, qint64 minutes);
    // What a screen reader says for the carousel's page `number` (from 1) of `count`, and for the
    // profile.
    static QString bannerPage(int number, int count);
    static QString profileText(const QString& nickname, const QString& balance);

private:
    static QString build(const char* key, const QStringList& args);
};

} // namespace velk
