/*
 * Puts together service addresses from an environment name, a table of host bases and fixed paths.
 * The table is filled from the build's constants on first use, each passing through buildAddress,
 * which can move local services to the host and port in VELK_LOCAL_SERVICES. setHosts and
 * resetHosts overwrite the table in place, so a reference from hosts() shows the new values
 * afterwards. No lock guards it, so a replacement must not run while another thread reads.
 */
#include "app/rest_api/api_path.h"

#include <optional>

#include <QRegularExpression>
#include <QUrl>

#include "velk_service_hosts.h"

namespace velk {

namespace {
// Filled at the first call, not at program start. A later change of VELK_LOCAL_SERVICES reaches
// the table only through resetHosts.
ServiceHosts& table()
{
    static ServiceHosts hosts = ServiceHosts::fromBuild();
    return hosts;
}

bool isLoopbackHttp(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0) {
        return false;
    }
    const QString host = url.host();
    static const QRegularExpression loopbackV4(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           loopbackV4.match(host).hasMatch();
}

// The other local services this run uses in place of the build's, when both are on loopback.
std::optional<QUrl> movedLocalServices()
{
    const QByteArray value = qgetenv("VELK_LOCAL_SERVICES");
    if (value.isEmpty()) {
        return std::nullopt;
    }
    const QUrl built(QString::fromUtf8(build::kLocalServices));
    const QUrl wanted(QString::fromUtf8(value));
    // The build's own address must be loopback too, so the variable cannot redirect a build made
    // for other hosts. Even a trailing slash counts as a path and makes the value ignored.
    if (!isLoopbackHttp(built) || !isLoopbackHttp(wanted) || !wanted.path().isEmpty()) {
        // fromBuild alone comes through here once per host, so without the flag one bad value
        // would log the same warning many times.
        static bool warned = false;
        if (!warned) {
            warned = true;
            qWarning("VELK_LOCAL_SERVICES is ignored: only a build on local services moves to other "
                     "local services, given as http://<loopback address>:<port>");
        }
        return std::nullopt;
    }
    return wanted;
}
} // namespace

ServiceHosts ServiceHosts::fromBuild()
{
    using namespace build;
    const auto address = [](const char* text) { return ApiPath::buildAddress(QString::fromUtf8(text)); };
    // The values go in by position and all have the same type: swapping two would compile and send
    // requests to the wrong host, so the order must follow the fields of ServiceHosts.
    return ServiceHosts{
        address(kHostAuthLive),  address(kHostAuthLiveQa), address(kHostAuthQa), address(kHostWebLive),
        address(kHostWebLiveQa), address(kHostWebQa),      address(kHostWebDev), address(kHostChainLive),
        address(kHostChainTest), address(kHostContent),
    };
}

QString ApiPath::buildAddress(const QString& address)
{
    const std::optional<QUrl> moved = movedLocalServices();
    if (!moved) {
        return address;
    }
    const QUrl built(QString::fromUtf8(build::kLocalServices));
    QUrl url(address);
    // Compared by host and port only: the error-report key carries a user part before the host.
    if (url.scheme() != built.scheme() || url.host() != built.host() || url.port() != built.port()) {
        return address;
    }
    url.setHost(moved->host());
    url.setPort(moved->port());
    return url.toString();
}

const ServiceHosts& ApiPath::hosts()
{
    return table();
}

void ApiPath::setHosts(ServiceHosts hosts)
{
    table() = std::move(hosts);
}

void ApiPath::resetHosts()
{
    table() = ServiceHosts::fromBuild();
}

// Names are compared case-sensitively, and whatever is neither "live" nor "liveqa", an empty or
// misspelled name included, falls to the QA host.
QString ApiPath::urlByEnv(const QString& environment)
{
    if (environment == QLatin1String("live")) {
        return table().authLive;
    }
    if (environment == QLatin1String("liveqa")) {
        return table().authLiveQa;
    }
    return table().authQa;
}

// There are only two chain hosts, so "liveqa" gets the test one here although it has its own auth
// host.
QString ApiPath::chainUrlByEnv(const QString& environment)
{
    return environment == QLatin1String("live") ? table().chainLive : table().chainTest;
}

// Unlike urlByEnv, "qa" is matched by name here and unknown names fall to the dev host. path is
// appended as it is, so it has to bring its own leading slash.
QString ApiPath::loginUrlByEnv(const QString& environment, const QString& path)
{
    const ServiceHosts& hosts = table();
    const QString& base = environment == QLatin1String("live")     ? hosts.webLive
                          : environment == QLatin1String("liveqa") ? hosts.webLiveQa
                          : environment == QLatin1String("qa")     ? hosts.webQa
                                                                   : hosts.webDev;
    return base + path;
}

QString ApiPath::loginApi(const QString& environment)
{
    // The paths here start with a slash, so a host base should end without one.
    return urlByEnv(environment) + QStringLiteral("/auth/api/v2/auth/login.do");
}

QString ApiPath::logoutApi(const QString& environment)
{
    return urlByEnv(environment) + QStringLiteral("/auth/api/v2/user/logout.do");
}

QString ApiPath::userApi(const QString& environment)
{
    return urlByEnv(environment) + QStringLiteral("/auth/api/v2/user/mypage/info/2.do");
}

QString ApiPath::worldLinkApi(const QString& environment)
{
    return urlByEnv(environment) + QStringLiteral("/auth/api/v2/user/launcher/genmyworldlinkobj.do");
}

QString ApiPath::patchApi(const QString& environment)
{
    return urlByEnv(environment) + QStringLiteral("/vuvoziroz_ad/api/launcher/info/patch.do");
}

QString ApiPath::bannerApi(const QString& environment)
{
    return urlByEnv(environment) + QStringLiteral("/vuvoziroz_ad/api/launcher/info/banner.do");
}

QString ApiPath::getBalanceOf(const QString& environment)
{
    return chainUrlByEnv(environment) + QStringLiteral("/web/v3/retrieve/x/staticBalanceOf");
}

// Takes no environment: the check goes to the live auth host even when the launcher runs against
// another one.
QString ApiPath::ipCheckApi()
{
    return urlByEnv(QStringLiteral("live")) + QStringLiteral("/vuvoziroz_ad/api/launcher/chk/ip.do");
}

// The content host is a single entry in the table, so this file and the ones below are the same
// for all environments.
QString ApiPath::clientStateFile()
{
    return table().content + QStringLiteral("/launcher/patchVersion/client_state.json");
}

QString ApiPath::whiteUserFile()
{
    return table().content + QStringLiteral("/launcher/setting/velk-white-user.json");
}

QString ApiPath::inspectBannerImage()
{
    return table().content + QStringLiteral("/banner/banner_inspect.png");
}

QString ApiPath::sideBannerImage()
{
    // Two slashes: the content host serves the file under that address.
    return table().content + QStringLiteral("/banner//bannerSideRight.png");
}

} // namespace velk
