#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QWidget;

namespace velk::shell {

// The system's services that a test cannot let run for real: each goes through here and can be
// replaced.

// Opens a web address in the system browser. False when the browser could not be asked.
bool openUrl(const QUrl& url);
void setUrlOpener(std::function<bool(const QUrl&)> opener);

// The user's Downloads folder, when the system knows one.
std::optional<QString> downloadsFolder();
void setDownloadsFolder(std::function<std::optional<QString>()> lookup);

// The system's folder picker, titled title, over parent's window. It opens without blocking the
// event loop; the answer is the picked folder in the system's own notation, nullopt when the person
// cancelled.
QCoro::Task<std::optional<QString>> pickFolder(QString title, QWidget* parent);
using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QString title)>;
void setFolderPicker(FolderPicker picker);

// Whether the desktop has a notification area for the launcher's tray icon. Without one, a hidden
// launcher window could not be brought back nor the launcher ended.
bool hasSystemTray();
void setSystemTrayCheck(std::function<bool()> check);

// Ends the process with code; the default leaves the event loop and exits.
void exitProcess(int code);
void setProcessExit(std::function<void(int)> exit);

} // namespace velk::shell
