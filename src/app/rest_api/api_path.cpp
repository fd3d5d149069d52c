#include "app/rest_api/api_path.h"

#include "app/module/auth.h"
#include "velk_service_hosts.h"

namespace velk {

namespace {
ServiceHosts& table()
{
    static ServiceHosts hosts = ServiceHosts::fromBuild();
    return hosts;
}

QString environmentOr(const std::optional<QString>& environment)
{
    return environment.value_or(AuthModule::currentEnv());
}
} // namespace

ServiceHosts ServiceHosts::fromBuild()
{
    using namespace build;
    return ServiceHosts{
        QString::fromUtf8(kHostAuthLive),  QString::fromUtf8(kHostAuthLiveQa),
        QString::fromUtf8(kHostAuthQa),    QString::fromUtf8(kHostWebLive),
        QString::fromUtf8(kHostWebLiveQa), QString::fromUtf8(kHostWebQa),
        QString::fromUtf8(kHostWebDev),    QString::fromUtf8(kHostChainLive),
        QString::fromUtf8(kHostChainTest), QString::fromUtf8(kHostContent),
    };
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

QString ApiPath::urlByEnv(const std::optional<QString>& environment)
{
    const QString env = environmentOr(environment);
    if (env == QLatin1String("live")) {
        return table().authLive;
    }
    if (env == QLatin1String("liveqa")) {
        return table().authLiveQa;
    }
    return table().authQa;
}

QString ApiPath::chainUrlByEnv()
{
    return AuthModule::currentEnv() == QLatin1String("live") ? table().chainLive : table().chainTest;
}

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
    return urlByEnv(environment) + QStringLiteral("/auth/api/v2/auth/login.do");
}

QString ApiPath::logoutApi()
{
    return urlByEnv() + QStringLiteral("/auth/api/v2/user/logout.do");
}

QString ApiPath::userApi()
{
    return urlByEnv() + QStringLiteral("/auth/api/v2/user/mypage/info/2.do");
}

QString ApiPath::worldLinkApi()
{
    return urlByEnv() + QStringLiteral("/auth/api/v2/user/launcher/genmyworldlinkobj.do");
}

QString ApiPath::patchApi(const std::optional<QString>& environment)
{
    return urlByEnv(environment) + QStringLiteral("/vuvoziroz_ad/api/launcher/info/patch.do");
}

QString ApiPath::bannerApi()
{
    return urlByEnv() + QStringLiteral("/vuvoziroz_ad/api/launcher/info/banner.do");
}

QString ApiPath::getBalanceOf()
{
    return chainUrlByEnv() + QStringLiteral("/web/v3/retrieve/x/staticBalanceOf");
}

QString ApiPath::ipCheckApi()
{
    return urlByEnv(QStringLiteral("live")) + QStringLiteral("/vuvoziroz_ad/api/launcher/chk/ip.do");
}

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
