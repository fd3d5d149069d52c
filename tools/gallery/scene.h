#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QImage;
class QWidget;

namespace velk {
class HostWindow;
class LauncherMainPage;
class Navigator;
namespace sim {
class Services;
}
} // namespace velk

// What every scene of the gallery does: wait, log in, bring up the real main screen and save.
namespace velk::gallery {

QCoro::Task<void> wait(int milliseconds);

void saveImage(const QImage& image, const QString& path);
// The window over a desktop-like backdrop, so its transparent margin and shadow show as they
// would on a desktop.
void save(HostWindow& window, const QString& path);
// The control alone, twice as large, for a close look at its lines and button.
void saveCloseUp(HostWindow& window, QWidget* control, const QString& path);

// The player "player01" of the local services, logged in to "live" as a login link does it.
void logIn(sim::Services& services);
// The real main screen of the logged-in player, once its panels, banners, pictures and balance
// stand. Its progress controller starts its own client check as the panels appear.
QCoro::Task<LauncherMainPage*> showMain(Navigator* navigator);

} // namespace velk::gallery
