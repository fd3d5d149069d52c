#pragma once

#include <QString>

namespace velk {

// The base addresses of every service, per environment: settings of the build.
struct ServiceHosts {
    QString authLive;
    QString authLiveQa;
    QString authQa; // also "dev" and any other name
    QString webLive;
    QString webLiveQa;
    QString webQa;
    QString webDev; // also any other name
    QString chainLive;
    QString chainTest; // every environment but "live"
    QString content;   // one for all environments

    // The build's addresses, each passed through ApiPath::buildAddress().
    static ServiceHosts fromBuild();
};

// Every service address of the launcher. The environment is the caller's (the session's, or the one
// a login chose). Environments are compared exactly, case included: "Live" is not "live".
class ApiPath {
public:
    // The host table in use; tests point it at services on free ports.
    static const ServiceHosts& hosts();
    static void setHosts(ServiceHosts hosts);
    static void resetHosts();

    // A service address of the build as this run uses it. A build whose local game services sit on
    // loopback lets the environment variable VELK_LOCAL_SERVICES (an http address on loopback,
    // such as http://127.0.0.1:18801) move every address on those services to other local
    // services, so that end-to-end runs of the real launcher need not share the fixed port. Any
    // other address, and any other value of the variable, stays as built.
    static QString buildAddress(const QString& address);

    // The authentication API of environment.
    static QString urlByEnv(const QString& environment);
    static QString chainUrlByEnv(const QString& environment);
    static QString loginUrlByEnv(const QString& environment, const QString& path);

    static QString loginApi(const QString& environment);
    static QString logoutApi(const QString& environment);
    static QString userApi(const QString& environment);
    static QString worldLinkApi(const QString& environment);
    static QString patchApi(const QString& environment);
    static QString bannerApi(const QString& environment);
    static QString getBalanceOf(const QString& environment);
    // Always asked of the live host, whatever the current environment.
    static QString ipCheckApi();

    static QString clientStateFile();
    static QString whiteUserFile();
    static QString inspectBannerImage();
    static QString sideBannerImage();
};

} // namespace velk
