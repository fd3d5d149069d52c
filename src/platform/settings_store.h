#pragma once

#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace velk {

// The per-user key/value store: one JSON object in a file, every key carrying a fixed prefix so
// that the file can hold other entries beside ours. Writes replace the file atomically.
class SettingsStore {
public:
    static constexpr QLatin1StringView kKeyPrefix{"velkapp."};

    // settings.json in the per-user config folder under company and product name.
    static QString defaultPath();

    // Opens the store at path. A file that cannot be read or is not a JSON object is set aside
    // as "<path>.corrupt" (".corrupt.1", ".corrupt.2", ... when earlier ones are still there) and
    // reported; the store then starts empty rather than keeping the launcher from starting.
    explicit SettingsStore(QString path);

    QString path() const { return m_path; }

    std::optional<QJsonValue> value(const QString& key) const;

    // Both write the whole store and say whether the file was written. The value is kept in
    // memory either way.
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    // Drops the key; says whether the file was written (true when there was nothing to drop).
    bool remove(const QString& key);

private:
    void load();
    bool set(const QString& key, const QJsonValue& value);
    bool save() const;

    QString m_path;
    QJsonObject m_values;
};

} // namespace velk
