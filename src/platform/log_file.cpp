#include "platform/log_file.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>
#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

namespace velk::logs {

namespace {

constexpr auto kRedacted = QLatin1StringView("<redacted>");

// The words that make a name a secret's, wherever they stand in it: accessKey, access_token,
// string_proxy_password_sealed, sentry_key.
constexpr auto kSecretWords = QLatin1StringView("token|password|passwd|pwd|secret|key|sealed|credential");

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const std::vector<Rule>& rules()
{
    static const std::vector<Rule> all = [] {
        const auto options = QRegularExpression::CaseInsensitiveOption;
        const QString name = QStringLiteral("[A-Za-z0-9_.\\-]*(?:%1)[A-Za-z0-9_.\\-]*").arg(kSecretWords);
        std::vector<Rule> list;
        // The login link carries the token and access key; the game's start link carries its
        // one-time token as the host. Nothing after the scheme is worth the risk.
        list.push_back(
            {QRegularExpression(QStringLiteral("\\b(velklauncher|zodazudaz)://[^\\s\"'<>]*"), options),
             QStringLiteral("\\1://%1").arg(kRedacted)});
        // The whole value of a header that authorises: the access key's header, the error
        // reports' key and any Authorization, bearer or basic.
        list.push_back({QRegularExpression(QStringLiteral("\\b((?:proxy-)?authorization|x-sentry-auth|zuredu-"
                                                          "diverizudor)(\"?\\s*[:=]\\s*)[^\\r\\n]*"),
                                           options),
                        QStringLiteral("\\1\\2%1").arg(kRedacted)});
        list.push_back({QRegularExpression(QStringLiteral("\\bbearer\\s+[A-Za-z0-9\\-._~+/]+=*"), options),
                        QStringLiteral("Bearer %1").arg(kRedacted)});
        list.push_back({QRegularExpression(
                            QStringLiteral("\"(%1)\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\"").arg(name), options),
                        QStringLiteral("\"\\1\": \"%1\"").arg(kRedacted)});
        list.push_back({QRegularExpression(QStringLiteral("\\b(%1)=[^&\\s\"',;#]+").arg(name), options),
                        QStringLiteral("\\1=%1").arg(kRedacted)});
        // user:password@ in an address.
        list.push_back(
            {QRegularExpression(QStringLiteral("\\b([a-z][a-z0-9+.\\-]*://[^\\s/:@\"']*):[^\\s/@\"']*@"),
                                options),
             QStringLiteral("\\1:%1@").arg(kRedacted)});
        return list;
    }();
    return all;
}

QString rotatedName(int index)
{
    return index == 0 ? QString::fromLatin1(LogFile::kFileName)
                      : QStringLiteral("launcher.%1.log").arg(index);
}

std::atomic<LogFile*> g_file{nullptr};
QtMessageHandler g_previous = nullptr;

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A warning Qt gives while the file is being written (a failed rename, say) must not come
    // back into the file and wait on its own lock.
    thread_local bool writing = false;
    const QString clean = redact(message);
    LogFile* file = g_file.load();
    if (file && !writing) {
        writing = true;
        file->write(formatLine(type, context.category, clean));
        writing = false;
    }
    if (g_previous) {
        g_previous(type, context, clean);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, clean)));
    }
}

} // namespace

QString logFolder(const QString& company, const QString& product)
{
#ifdef _WIN32
    // GenericDataLocation is %LOCALAPPDATA% on Windows.
    const QString state = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // As the desktop's folder rules have it, a relative XDG_STATE_HOME is invalid and ignored.
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
#endif
    return QDir::cleanPath(state + QLatin1Char('/') + company + QLatin1Char('/') + product +
                           QStringLiteral("/logs"));
}

bool isSecretName(QStringView name)
{
    static const QRegularExpression secret(kSecretWords, QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

QString redact(const QString& text)
{
    QString result = text;
    for (const Rule& rule : rules()) {
        result.replace(rule.pattern, rule.replacement);
    }
    return result;
}

LogFile::LogFile(QString folder, qint64 maxBytes, int keep)
    : m_folder(std::move(folder))
    , m_maxBytes(maxBytes)
    , m_keep(keep)
{
    QMutexLocker lock(&m_mutex);
    open();
}

QString LogFile::path() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(kFileName);
}

bool LogFile::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

void LogFile::open()
{
    if (!QDir().mkpath(m_folder)) {
        return;
    }
    m_file.setFileName(path());
    // Unbuffered: each line is one write to the system, so a crash loses none and another
    // process appending at the same time cannot split it.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void LogFile::rotate()
{
    m_file.close();
    QDir folder(m_folder);
    folder.remove(rotatedName(m_keep));
    for (int index = m_keep - 1; index >= 0; --index) {
        if (folder.exists(rotatedName(index))) {
            folder.rename(rotatedName(index), rotatedName(index + 1));
        }
    }
    open();
}

void LogFile::write(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen()) {
        return;
    }
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_maxBytes) {
        rotate();
        if (!m_file.isOpen()) {
            return;
        }
    }
    m_file.write(bytes);
}

QStringList LogFile::files(const QString& folder)
{
    static const QRegularExpression name(QStringLiteral("^launcher(?:\\.(\\d+))?\\.log$"));
    std::vector<std::pair<int, QString>> numbered;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = name.match(entry);
        if (match.hasMatch()) {
            numbered.emplace_back(match.captured(1).toInt(), dir.filePath(entry));
        }
    }
    std::sort(numbered.begin(), numbered.end());
    QStringList found;
    for (const auto& [index, path] : numbered) {
        found.append(path);
    }
    return found;
}

QString formatLine(QtMsgType type, const char* category, const QString& message)
{
    // A message of several lines (a dialog's text) stays one entry: its later lines are indented,
    // so every entry still starts with its time.
    QString text = message;
    text.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    return QStringLiteral("%1 %2 %3: %4")
        .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
             QChar::fromLatin1(levelLetter(type)), QString::fromUtf8(category ? category : "default"), text);
}

void install(LogFile* file)
{
    g_file.store(file);
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    if (previous != handleMessage) {
        g_previous = previous;
    }
}

void uninstall()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    g_file.store(nullptr);
}

} // namespace velk::logs
