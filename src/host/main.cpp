#include <QApplication>
#include <QTimer>

#include "app/main.h"
#include "host/host_window.h"
#include "platform/error_sink.h"
#include "velk_build_settings.h"

namespace {
QCoro::Task<void> runModule(velk::WindowFrame& frame) {
    try {
        co_await velk::main(frame);
    } catch (...) {
        // Without its settings or window services the launcher cannot start; say why and leave.
        velk::errors::report(std::current_exception(), QStringLiteral("start-up failed:"));
        QCoreApplication::exit(1);
    }
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(velk::build::kCompanyName));
    QCoreApplication::setApplicationName(QString::fromUtf8(velk::build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(velk::build::kProductVersion));
    // The window hides into the tray; only closing it ends the launcher.
    QApplication::setQuitOnLastWindowClosed(false);

    velk::HostWindow window(QString::fromUtf8(velk::build::kInitialWindowTitle), QPoint(10, 10),
                            QSize(1280, 720));
    QObject::connect(&window, &velk::HostWindow::closed, &app, &QCoreApplication::quit);

    QTimer::singleShot(0, &window, [&window] { runModule(window); });
    return app.exec();
}
