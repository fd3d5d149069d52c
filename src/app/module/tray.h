#pragma once

#include <QList>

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
    // The context menu's entries: Exit, which closes the window and with it the launcher.
    static QList<QAction*> menuMain(WindowFrame* appWindow, QObject* owner);
};

} // namespace velk
