#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {
class HostWindow;
class Navigator;
namespace sim {
class Services;
}
} // namespace velk

namespace velk::gallery {

// The real main screen's banner area: three banners, under maintenance, with pictures that fail,
// without banners; and the profile panel up close.
QCoro::Task<void> shootBannerScenes(QString folder, HostWindow& window, Navigator* navigator,
                                    sim::Services& services);

} // namespace velk::gallery
