#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velk {

// What several screens need: the service's maintenance state and allow-list, the browser, the
// desktop shortcut, and the installed versions.
class CommonMethodModule {
public:
    // The maintenance entry of the current environment ("state", "notice"), or nullopt. Failures
    // are reported, never passed on.
    static QCoro::Task<std::optional<QJsonObject>> isInspect();
    // The user ids allowed in during maintenance; empty when the list cannot be had.
    static QCoro::Task<QStringList> isWhiteUser();
    // Opens an http or https address in the browser; nothing for an absent or empty one. Any other
    // scheme is reported and ignored, never handed to the system.
    static QCoro::Task<void> openUrl(std::optional<QString> address);
    // Puts the desktop shortcut to the running launcher version below launcherRoot; with
    // onlyIfExists, only moves an existing one to this version.
    static QCoro::Task<void> createShortcut(QString launcherRoot, bool onlyIfExists = false);
    // "VELK WORLD: (qa)VER.1.2.3", and with withLauncher a second line with the launcher's version.
    static QCoro::Task<QString> getCurrentVersion(bool withLauncher);
};

} // namespace velk
