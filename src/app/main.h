#pragma once

#include <QSize>

#include <qcoro/qcorotask.h>

namespace velk {

namespace channel {
class BinaryMessenger;
}
class LinkSource;
class WindowFrame;

// What the host gives the module: its window, the messenger of the version channel, and the
// links it was started with and receives later.
struct HostServices {
    WindowFrame& frame;
    channel::BinaryMessenger& messenger;
    LinkSource& links;
};

inline constexpr QSize kWindowSize{1252, 784};

// The application module's entry: loads the app state, prepares the window, registers the URL
// scheme and runs the root. The window shows only once the root has drawn its first frame.
// An exception ends the start-up before the root runs; the host then exits.
QCoro::Task<void> main(HostServices host);

// Points the launcher's URL scheme at the running executable.
QCoro::Task<void> registerUrlScheme();

} // namespace velk
