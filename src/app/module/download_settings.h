#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/rest_api/http_client.h"

namespace velk {

// How the launcher downloads: one speed limit for all transfers, how many files at once, and
// through which proxy.
struct DownloadSettings {
    static constexpr int kDefaultJobs = 4;
    static constexpr int kMaxJobs = 8;

    // Bytes per second for all transfers together; 0 for no limit.
    qint64 limit = 0;
    int jobs = kDefaultJobs;
    // The password lives here in memory only; the settings file never holds it.
    ProxySetting proxy;

    bool operator==(const DownloadSettings&) const = default;
};

class DownloadSettingsModule {
public:
    // Settings keys. The password is in the credential store; on Windows the settings keep its
    // sealed form.
    static constexpr char kLimitKey[] = "string_download_limit";
    static constexpr char kJobsKey[] = "string_download_jobs";
    static constexpr char kProxyKindKey[] = "string_proxy_kind";
    static constexpr char kProxyHostKey[] = "string_proxy_host";
    static constexpr char kProxyPortKey[] = "string_proxy_port";
    static constexpr char kProxyUserKey[] = "string_proxy_user";
    static constexpr char kProxySealedKey[] = "string_proxy_password_sealed";
    static constexpr char kPasswordCredential[] = "proxy_password";

    static const DownloadSettings& current();
    // True when the proxy password could not go into a credential store and lasts for this
    // session only.
    static bool passwordForSessionOnly();

    // Reads the stored settings (a bad value falls back to its default, with a log line) and
    // applies them to the HTTP client.
    static QCoro::Task<void> load();
    // Stores and applies settings that problemOf accepted.
    static QCoro::Task<void> save(DownloadSettings settings);
    // The catalog key of what is wrong with the settings, or nullopt when they can be used.
    static std::optional<const char*> problemOf(const DownloadSettings& settings);

    // Back to the defaults, applied. For tests.
    static void reset();
    // These settings for this session, applied and not stored. For tests.
    static void use(DownloadSettings settings);

    static QString kindName(ProxySetting::Kind kind);
    static std::optional<ProxySetting::Kind> kindOf(const QString& name);
};

} // namespace velk
