#include "app/module/tray.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/app_log_categories.h"
#include "app/i18n/messages.h"
#include "platform/assets.h"
#include "platform/log_file.h"
#include "platform/shell.h"
#include "platform/window_frame.h"
#include "velk_build_settings.h"

namespace velk {

QCoro::Task<void> TrayModule::initSystemTray(TrayObjects tray)
{
    tray.icon->setIcon(QIcon(assets::path(QStringLiteral("velkLogo.ico"))));
    // The tray has no title of its own here; the tool tip carries the name.
    tray.icon->setToolTip(QString::fromLatin1(kTitle));

    QObject::connect(tray.icon, &QSystemTrayIcon::activated, tray.icon,
                     [window = tray.appWindow](QSystemTrayIcon::ActivationReason reason) {
                         // The context menu opens by itself on a right click.
                         if (reason == QSystemTrayIcon::Trigger) {
                             window->show();
                         }
                     });

    tray.menu->addActions(TrayConfig::menuMain(tray.appWindow, tray.menu));
    tray.icon->setContextMenu(tray.menu);

    if (shell::hasSystemTray()) {
        tray.icon->show();
    } else {
        qCInfo(lcTray) << "the desktop has no notification area; running without a tray icon";
    }
    co_return;
}

QList<QAction*> TrayConfig::menuMain(WindowFrame* appWindow, QObject* owner)
{
    // What support asks for first: the folder is there to open even before anything was logged.
    auto* logs = new QAction(Messages::text("trayOpenLogs"), owner);
    logs->setObjectName(QStringLiteral("trayOpenLogs"));
    QObject::connect(logs, &QAction::triggered, owner, [] {
        const QString folder = logsFolder();
        QDir().mkpath(folder);
        if (!shell::openUrl(QUrl::fromLocalFile(folder))) {
            qCWarning(lcTray).noquote() << "cannot open the logs folder" << folder;
        }
    });

    auto* exit = new QAction(Messages::text("trayExit"), owner);
    exit->setObjectName(QStringLiteral("trayExit"));
    QObject::connect(exit, &QAction::triggered, owner, [appWindow] { appWindow->close(); });
    return {logs, exit};
}

void TrayConfig::retranslate(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (!action->objectName().isEmpty()) {
            action->setText(Messages::text(action->objectName().toLatin1().constData()));
        }
    }
}

QString TrayConfig::logsFolder()
{
    return logs::logFolder(QString::fromUtf8(build::kCompanyName), QString::fromUtf8(build::kProductName));
}

} // namespace velk
