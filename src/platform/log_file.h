#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace velk::logs {

// Where this user's launcher logs go: the per-user state folder under company and product,
// `$XDG_STATE_HOME` (or `~/.local/state`) on Linux, `%LOCALAPPDATA%` on Windows, then `logs`.
QString logFolder(const QString& company, const QString& product);

// The text with every secret of a form we know replaced by "<redacted>": login and game links
// after their scheme, `name=value` and JSON `"name": "value"` pairs whose name speaks of a token,
// password, key, secret, seal or credential, authorisation headers (bearer tokens included) and
// the password of an address's user part. The last net under each log line: the code itself
// never hands such values to a log line.
QString redact(const QString& text);

// Whether a name (a settings key, a JSON field) is a secret's: it speaks of a token, password,
// key, secret, seal or credential, wherever the word stands in it and in any case.
bool isSecretName(QStringView name);

// The log of this run: `launcher.log` in its folder, which at maxBytes becomes `launcher.1.log`
// (the older ones move one up; beyond `keep` they go). Every line reaches the disk as it is
// written, so that a crash leaves it there; lines of several threads never mix.
class LogFile {
public:
    static constexpr qint64 kDefaultMaxBytes = 2 * 1024 * 1024;
    static constexpr int kDefaultKeep = 5;
    static constexpr char kFileName[] = "launcher.log";

    explicit LogFile(QString folder, qint64 maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep);

    QString folder() const { return m_folder; }
    QString path() const;
    // False when the folder or the file could not be made; the lines then go nowhere.
    bool isOpen() const;

    // Appends one line (the line break is added).
    void write(const QString& line);

    // The log files in the folder, newest first: launcher.log, launcher.1.log, ...
    static QStringList files(const QString& folder);

private:
    void open();
    void rotate();

    QString m_folder;
    qint64 m_maxBytes;
    int m_keep;
    mutable QMutex m_mutex;
    QFile m_file;
};

// Sends every Qt log line, of every category and thread, into file as "time level category:
// message", redacted, and on to the handler that was installed before (standard error), redacted
// too. file must outlive the process's logging, or be taken out with uninstall() first.
void install(LogFile* file);
void uninstall();

// "2026-12-16T10:07:12.345Z W velk.net: text": how a line reads in the file; the later lines of a
// message of several are indented by four blanks.
QString formatLine(QtMsgType type, const char* category, const QString& message);

} // namespace velk::logs
