#include "app/routes/custom_router.h"

#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/page/splash.h"

namespace velk {

const QHash<QString, ScreenFactory>& customRoutes()
{
    static const QHash<QString, ScreenFactory> routes{
        {QStringLiteral("/"), [] { return new SplashPage; }},
        {QStringLiteral("/app/splash"), [] { return new SplashPage; }},
        {QStringLiteral("/app/login"), [] { return new LoginPage; }},
        {QStringLiteral("/app/main"), [] { return new LauncherMainPage; }},
    };
    return routes;
}

} // namespace velk
