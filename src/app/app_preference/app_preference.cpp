#include "app/app_preference/app_preference.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/console.h"
#include "platform/log_file.h"
#include "platform/settings_store.h"
#include "platform/task.h"

namespace velk {

namespace {
std::unique_ptr<AppPreference>& slot()
{
    static std::unique_ptr<AppPreference> instance;
    return instance;
}
} // namespace

AppPreference& AppPreference::instance()
{
    if (!slot()) {
        slot().reset(new AppPreference);
        startTask(slot()->_getPreference(), QStringLiteral("opening the settings store"));
    }
    return *slot();
}

void AppPreference::resetInstance()
{
    slot().reset();
}

AppPreference::AppPreference() = default;
AppPreference::~AppPreference() = default;

QCoro::Task<void> AppPreference::_getPreference()
{
    if (!m_store) {
        m_store = std::make_unique<SettingsStore>(SettingsStore::defaultPath());
    }
    co_return;
}

QCoro::Task<std::optional<QJsonValue>> AppPreference::getValue(QString key)
{
    co_await _getPreference();
    co_return m_store->value(key);
}

QCoro::Task<void> AppPreference::setValue(QString key, std::optional<QJsonValue> value)
{
    co_await _getPreference();
    if (!value) {
        co_return;
    }
    if (value->isString()) {
        // The sealed proxy password opens the password on this machine: its line names the key only.
        const bool hidden = logs::isSecretName(key);
        console::line(QStringLiteral("saved + %1 + %2")
                          .arg(key, hidden ? QStringLiteral("<redacted>") : value->toString()));
        const bool written = m_store->setString(key, value->toString());
        console::line(written ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (value->isBool()) {
        m_store->setBool(key, value->toBool());
    }
}

QCoro::Task<void> AppPreference::removeValue(QString key)
{
    co_await _getPreference();
    m_store->remove(key);
}

QCoro::Task<std::optional<QJsonValue>> AppPreference::handleGetValue(QString key,
                                                                     std::optional<QJsonValue> defaultValue)
{
    const std::optional<QJsonValue> stored = co_await getValue(key);
    console::line(preferenceText(stored));
    if (stored) {
        co_return stored;
    }
    startTask(setValue(key, defaultValue), QStringLiteral("storing the default of ") + key);
    co_return defaultValue;
}

QString preferenceText(const std::optional<QJsonValue>& value)
{
    if (!value) {
        return QStringLiteral("null");
    }
    if (value->isString()) {
        return value->toString();
    }
    if (value->isBool()) {
        return value->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Numbers, arrays and objects: their JSON text.
    return QString::fromUtf8(QJsonDocument(QJsonArray{*value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace velk
