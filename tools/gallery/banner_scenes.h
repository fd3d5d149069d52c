#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk::sim {
class Services;
}

namespace velk::gallery {

// The banner area and the profile panel side by side as on the main screen: three banners, under
// maintenance, with pictures that fail, without banners; and the profile panel up close.
QCoro::Task<void> shootBannerScenes(QString folder, sim::Services& services);

} // namespace velk::gallery
