#pragma once

#include <filesystem>
#include <string>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "sim/demo_clients.h"
#include "sim/services.h"
#include "velk_build_settings.h"

namespace velk::test {

// Every environment announces the launcher of this build, so that a started launcher does not
// update itself and a login goes on to the main screen. It announces nothing else: a client comes
// after it.
inline void announceThisLauncher(sim::Services& services)
{
    for (const char* environment : {"live", "liveqa", "qa", "dev"}) {
        services.setPatchInfo(environment,
                              sim::PatchInfo{.launcher = sim::PatchEntry{"", build::kProductVersion}});
    }
}

// Writes the demo's two clients into `folder` (`game` as their executable, named `executableName`
// when given) and serves the first, 1.0.0, as the client of every environment; the folder, whose
// 1.0.1 a road may serve later.
inline std::filesystem::path serveDemoClients(sim::Services& services, const QString& folder,
                                              const std::filesystem::path& game,
                                              const std::string& executableName = {})
{
    const std::filesystem::path clients = folder.toStdString();
    sim::makeDemoClients(clients, game, executableName);
    services.addClientVersion("1.0.0", clients / "1.0.0");
    return clients;
}

// The one-time token of a login link: the game is started with it, and no log may hold it.
inline QString tokenOf(const QString& link)
{
    return QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"));
}

} // namespace velk::test
