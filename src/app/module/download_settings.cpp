#include "app/module/download_settings.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <vector>

#include <QJsonValue>

#include "app/app_preference/app_preference.h"
#include "platform/credential_store.h"
#include "platform/platform_log_categories.h"

namespace velk {

namespace {

struct DownloadSettingsState {
    DownloadSettings settings;
    bool sessionOnlyPassword = false;
};

DownloadSettingsState& state()
{
    static DownloadSettingsState s;
    return s;
}

constexpr std::array<std::pair<ProxySetting::Kind, const char*>, 5> kKinds{{
    {ProxySetting::Kind::system, "system"},
    {ProxySetting::Kind::direct, "direct"},
    {ProxySetting::Kind::http, "http"},
    {ProxySetting::Kind::https, "https"},
    {ProxySetting::Kind::socks5, "socks5"},
}};

void apply(const DownloadSettings& settings)
{
    HttpClient::instance().setRateLimit(settings.limit);
    HttpClient::instance().setProxy(settings.proxy);
}

// The stored text of key, or nullopt when there is none; a value of another type is logged and
// counts as none.
QCoro::Task<std::optional<QString>> storedText(const char* key)
{
    const QString name = QString::fromLatin1(key);
    const auto value = co_await AppPreference::instance().getValue(name);
    if (!value) {
        co_return std::nullopt;
    }
    if (!value->isString()) {
        qCWarning(lcSettings) << "ignoring" << key << "stored with an unexpected type" << value->type();
        co_return std::nullopt;
    }
    co_return value->toString();
}

QCoro::Task<void> storeText(const char* key, QString text)
{
    const QString name = QString::fromLatin1(key);
    const std::optional<QJsonValue> value = QJsonValue(text);
    co_await AppPreference::instance().setValue(name, value);
}

// A whole number in [low, high] from the stored text, else the fallback with a log line.
template <typename T>
T numberIn(const std::optional<QString>& text, const char* key, T low, T high, T fallback)
{
    if (!text) {
        return fallback;
    }
    bool ok = false;
    const qlonglong number = text->trimmed().toLongLong(&ok);
    if (!ok || number < low || number > high) {
        qCWarning(lcSettings).noquote() << "ignoring" << key << "stored as" << *text << ", using" << fallback;
        return fallback;
    }
    return static_cast<T>(number);
}

} // namespace

QString DownloadSettingsModule::kindName(ProxySetting::Kind kind)
{
    for (const auto& [each, name] : kKinds) {
        if (each == kind) {
            return QString::fromLatin1(name);
        }
    }
    return QString();
}

std::optional<ProxySetting::Kind> DownloadSettingsModule::kindOf(const QString& name)
{
    for (const auto& [kind, each] : kKinds) {
        if (name == QLatin1String(each)) {
            return kind;
        }
    }
    return std::nullopt;
}

const DownloadSettings& DownloadSettingsModule::current()
{
    return state().settings;
}

bool DownloadSettingsModule::passwordForSessionOnly()
{
    return state().sessionOnlyPassword;
}

std::optional<const char*> DownloadSettingsModule::problemOf(const DownloadSettings& settings)
{
    if (settings.limit < 0) {
        return "downloadLimitInvalid";
    }
    if (settings.jobs < 1 || settings.jobs > DownloadSettings::kMaxJobs) {
        return "downloadJobsInvalid";
    }
    if (settings.proxy.isExplicit()) {
        const QString host = settings.proxy.host.trimmed();
        // A host is a name or an address: nothing that would end it or start credentials or a path.
        if (host.isEmpty()) {
            return "proxyHostMissing";
        }
        if (host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')) ||
            host.contains(QLatin1Char(' '))) {
            return "proxyHostInvalid";
        }
        if (settings.proxy.port < 1 || settings.proxy.port > 65535) {
            return "proxyPortInvalid";
        }
    }
    return std::nullopt;
}

QCoro::Task<void> DownloadSettingsModule::load()
{
    // Every result named before it is used: g++ 12 destroys the temporaries of an await
    // expression twice.
    DownloadSettings settings;
    const auto limitText = co_await storedText(kLimitKey);
    settings.limit = numberIn<qint64>(limitText, kLimitKey, 0, std::numeric_limits<qint64>::max() / 1000, 0);
    const auto jobsText = co_await storedText(kJobsKey);
    settings.jobs =
        numberIn<int>(jobsText, kJobsKey, 1, DownloadSettings::kMaxJobs, DownloadSettings::kDefaultJobs);
    const auto kindText = co_await storedText(kProxyKindKey);
    if (kindText) {
        if (const auto kind = kindOf(*kindText)) {
            settings.proxy.kind = *kind;
        } else {
            qCWarning(lcSettings).noquote()
                << "ignoring" << kProxyKindKey << "stored as" << *kindText << ", using the system's proxy";
        }
    }
    if (settings.proxy.isExplicit()) {
        const auto host = co_await storedText(kProxyHostKey);
        const auto port = co_await storedText(kProxyPortKey);
        const auto user = co_await storedText(kProxyUserKey);
        settings.proxy.host = host.value_or(QString());
        settings.proxy.port = numberIn<int>(port, kProxyPortKey, 1, 65535, 0);
        settings.proxy.user = user.value_or(QString());
        if (problemOf(settings)) {
            qCWarning(lcSettings) << "the stored proxy is incomplete, using the system's proxy";
            settings.proxy = ProxySetting{};
        } else if (!settings.proxy.user.isEmpty()) {
            const auto sealed = co_await storedText(kProxySealedKey);
            const QString credential = QString::fromLatin1(kPasswordCredential);
            const auto password = co_await CredentialStore::load(credential, sealed);
            settings.proxy.password = password.value_or(QString());
        }
    }
    state().settings = settings;
    state().sessionOnlyPassword = false;
    apply(settings);
}

QCoro::Task<void> DownloadSettingsModule::save(DownloadSettings settings)
{
    if (problemOf(settings)) {
        throw std::invalid_argument("download settings with a problem are not stored");
    }
    if (!settings.proxy.isExplicit()) {
        // Nothing of a proxy that is not used stays behind.
        const ProxySetting::Kind kind = settings.proxy.kind;
        settings.proxy = ProxySetting{};
        settings.proxy.kind = kind;
    }
    if (settings.proxy.user.isEmpty()) {
        settings.proxy.password.clear();
    }
    // In use at once, whatever the stores below make of it.
    state().settings = settings;
    apply(settings);

    // Each value named before its await: g++ 12 destroys the temporaries of an await expression
    // twice.
    const std::vector<std::pair<const char*, QString>> values{
        {kLimitKey, QString::number(settings.limit)},
        {kJobsKey, QString::number(settings.jobs)},
        {kProxyKindKey, kindName(settings.proxy.kind)},
        {kProxyHostKey, settings.proxy.host.trimmed()},
        {kProxyPortKey, settings.proxy.port ? QString::number(settings.proxy.port) : QString()},
        {kProxyUserKey, settings.proxy.user},
    };
    for (const auto& [key, value] : values) {
        co_await storeText(key, value);
    }

    const QString credential = QString::fromLatin1(kPasswordCredential);
    std::optional<QString> sealed;
    bool sessionOnly = false;
    if (settings.proxy.password.isEmpty()) {
        co_await CredentialStore::remove(credential);
    } else {
        const CredentialStore::Kept kept =
            co_await CredentialStore::store(credential, settings.proxy.password);
        sealed = kept.sealed;
        sessionOnly = !kept.persistent;
        if (sessionOnly) {
            qCWarning(lcSettings)
                << "no credential store is usable: the proxy password lasts for this session";
        }
    }
    const QString sealedText = sealed.value_or(QString());
    co_await storeText(kProxySealedKey, sealedText);
    state().sessionOnlyPassword = sessionOnly;
}

void DownloadSettingsModule::reset()
{
    state() = DownloadSettingsState{};
    apply(state().settings);
}

void DownloadSettingsModule::use(DownloadSettings settings)
{
    state().settings = std::move(settings);
    apply(state().settings);
}

} // namespace velk
