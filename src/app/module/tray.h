#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class QAction;
class QMenu;
class QObject;
class QSystemTrayIcon;

namespace velk {

class WindowFrame;

// The tray's objects, created with the application root.
struct TrayObjects {
    WindowFrame* appWindow = nullptr;
    QSystemTrayIcon* icon = nullptr;
    QMenu* menu = nullptr;
};

class TrayModule {
public:
    static constexpr char kTitle[] = "VELK World Launcher";

    // Creates the icon in the notification area: a click brings the window back, the context
    // menu ends the launcher. Without a notification area the launcher simply runs without it.
    static QCoro::Task<void> initSystemTray(TrayObjects tray);
};

class TrayConfig {
public:
    // The context menu's entries: one that opens the folder of the launcher's logs, and Exit,
    // which closes the window and with it the launcher. Each entry is named after its message.
    static QList<QAction*> menuMain(WindowFrame* appWindow, QObject* owner);
    // The menu is made before the catalog is loaded; this gives its entries the loaded texts.
    static void retranslate(QMenu* menu);
    static QString logsFolder();
};

} // namespace velk
