#pragma once

#include <QCoreApplication>
#include <QString>

#include "app/app_preference/app_instance.h"
#include "sim/services.h"
#include "support/files.h"
#include "support/wait.h"

namespace velk::test {

// A player whose launcher and client are current: an installed client 1.0.0 in a folder chosen
// below `folder`, a launcher of the version the services announce, so a main screen's own checks
// of the launcher and the client end quietly.
inline void standCurrent(sim::Services& services, const QString& folder)
{
    test::waitFor(AppInstance::setDownloadPath(folder + QStringLiteral("/velk_world")));
    test::writeFile(folder + QStringLiteral("/velk_world_qa/client_1.0.0.txt"), "list");
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
    sim::PatchInfo info;
    info.launcher = sim::PatchEntry{"http://127.0.0.1:1/x", "1.0.0+1"};
    info.client = sim::PatchEntry{services.baseUrl() + "/lists/none.txt", "1.0.0"};
    services.setPatchInfo("qa", info);
}

} // namespace velk::test
