#pragma once

#include <memory>
#include <optional>

#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

class SettingsStore;

// What the launcher remembers between runs, over the per-user settings store.
class AppPreference {
public:
    static AppPreference& instance();
    // Drops the instance so that the next use opens the store again, as a restart would. For tests.
    static void resetInstance();

    ~AppPreference();

    QCoro::Task<void> _getPreference();

    QCoro::Task<std::optional<QJsonValue>> getValue(QString key);
    // Stores a text or a boolean; any other value, absent included, stores nothing.
    QCoro::Task<void> setValue(QString key, std::optional<QJsonValue> value);
    QCoro::Task<void> removeValue(QString key);
    // The stored value; when there is none, stores defaultValue (not waited for) and returns it.
    QCoro::Task<std::optional<QJsonValue>>
    handleGetValue(QString key, std::optional<QJsonValue> defaultValue = std::nullopt);

private:
    AppPreference();

    std::unique_ptr<SettingsStore> m_store;
};

// The text form of a stored value on the console: "null" when absent.
QString preferenceText(const std::optional<QJsonValue>& value);

} // namespace velk
