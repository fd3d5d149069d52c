#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/error_sink.h"
#include "platform/platform_log_categories.h"

namespace velk {

QString SettingsStore::defaultPath()
{
    // AppConfigLocation is <config>/<organization>/<application>, set by the host at start.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/settings.json");
}

SettingsStore::SettingsStore(QString path)
    : m_path(std::move(path))
{
    load();
}

void SettingsStore::load()
{
    QFile file(m_path);
    if (!file.exists()) {
        return;
    }
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            problem = parseError.errorString();
        } else if (!document.isObject()) {
            problem = QStringLiteral("not a JSON object");
        } else {
            m_values = document.object();
            return;
        }
        file.close();
    }

    // Every copy set aside is kept: an earlier one may hold the settings the player wants back.
    QString asidePath = m_path + QStringLiteral(".corrupt");
    for (int number = 1; QFileInfo(asidePath).exists() || QFileInfo(asidePath).isSymLink(); ++number) {
        asidePath = m_path + QStringLiteral(".corrupt.%1").arg(number);
    }
    // QFile::rename never replaces a file: a name taken meanwhile fails the rename, not that copy.
    const bool setAside = QFile::rename(m_path, asidePath);
    errors::report(QStringLiteral("Settings file %1 is unusable (%2); %3 and starting with empty settings")
                       .arg(m_path, problem,
                            setAside ? QStringLiteral("set aside as %1").arg(asidePath)
                                     : QStringLiteral("it could not be set aside")));
}

std::optional<QJsonValue> SettingsStore::value(const QString& key) const
{
    const auto it = m_values.constFind(kKeyPrefix + key);
    if (it == m_values.constEnd() || it->isNull() || it->isUndefined()) {
        return std::nullopt;
    }
    return *it;
}

bool SettingsStore::setString(const QString& key, const QString& value)
{
    return set(key, value);
}

bool SettingsStore::setBool(const QString& key, bool value)
{
    return set(key, value);
}

bool SettingsStore::remove(const QString& key)
{
    if (!m_values.contains(kKeyPrefix + key)) {
        return true;
    }
    m_values.remove(kKeyPrefix + key);
    return save();
}

bool SettingsStore::set(const QString& key, const QJsonValue& value)
{
    m_values.insert(kKeyPrefix + key, value);
    return save();
}

bool SettingsStore::save() const
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        qCWarning(lcSettings) << "cannot create the folder of" << m_path;
        return false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings) << "cannot write" << m_path << file.errorString();
        return false;
    }
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcSettings) << "cannot write" << m_path << file.errorString();
        return false;
    }
    return true;
}

} // namespace velk
