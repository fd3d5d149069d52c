#include <cstdio>

#include <QApplication>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTimer>

#include "app/main.h"
#include "app/module/auth.h"
#include "app/module/diagnostics.h"
#include "channel/local_messenger.h"
#include "host/crash_handler.h"
#include "host/host_log_categories.h"
#include "host/version_channel.h"
#include "platform/error_sink.h"
#include "platform/link_source.h"
#include "platform/log_file.h"
#include "platform/native/platform_constants.h"
#include "platform/native/process_info.h"
#include "platform/native/single_instance.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "platform/time_zone.h"
#include "velk_build_settings.h"

#ifdef _WIN32
#include <windows.h>

#include "host/host_window_win32.h"
#else
#include "host/host_window.h"
#include "host/instance_server.h"
#endif

namespace {

QCoro::Task<void> runModule(velk::HostServices host)
{
    try {
        co_await velk::main(host);
    } catch (...) {
        // Without its settings or window services the launcher cannot start; say why and leave.
        velk::errors::report(std::current_exception(), QStringLiteral("start-up failed:"));
        QCoreApplication::exit(1);
    }
}

#ifdef VELK_CRASH_TRIGGER
// A write through a null pointer, as a fault in the launcher would make: an access violation on
// Windows, SIGSEGV elsewhere. Both the pointer and the write are volatile: the compiler can neither
// see that the pointer is null nor drop a write that nothing reads.
void crashOnPurpose()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}
#endif

#ifdef _WIN32
// A program without a console of its own: started from one, it writes its lines there; with its
// output redirected, it keeps what it was given. Either way its log goes there too, instead of to
// the debugger, which is where Qt sends it from a windows-subsystem program.
void attachParentConsole()
{
    if (GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
            return;
        }
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
}
#endif

// `--diagnose <zip> [--env <environment>]`: what support needs, gathered without a window, beside a
// launcher that may be running. It reads the logs and appends nothing to them.
int diagnose(int argc, char* argv[], const std::vector<std::string>& arguments)
{
    const QStringList& environments = velk::AuthModule::environments();
    const bool withEnvironment = arguments.size() == 4 && arguments[2] == "--env";
    const QString environment = withEnvironment ? QString::fromStdString(arguments[3]) : environments.front();
    if ((arguments.size() != 2 && !withEnvironment) || arguments[1].empty() ||
        !environments.contains(environment)) {
        std::fprintf(stderr, "usage: velk_launcher --diagnose <zip file> [--env %s]\n",
                     qPrintable(environments.join(QLatin1Char('|'))));
        return 2;
    }
    velk::logs::install(nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(velk::build::kCompanyName));
    QCoreApplication::setApplicationName(QString::fromUtf8(velk::build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(velk::build::kProductVersion));
    QLoggingCategory::setFilterRules(QStringLiteral("velk.*.debug=false"));
    const QString zipPath = QString::fromStdString(arguments[1]);
    QTimer::singleShot(0, &app, [zipPath, environment] {
        velk::startTask(
            [](QString path, QString environment) -> QCoro::Task<void> {
                // Whatever fails, the process ends: 0 only when the zip was written.
                auto failed = qScopeGuard([] { QCoreApplication::exit(1); });
                const int code = co_await velk::diagnostics::run(path, environment);
                failed.dismiss();
                QCoreApplication::exit(code);
            }(zipPath, environment),
            QStringLiteral("diagnosis failed:"));
    });
    const int code = app.exec();
    velk::logs::uninstall();
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace velk;

#ifdef _WIN32
    attachParentConsole();
#endif
    memory::preferReturnablePages();
    velk::pinLocalTimeZone(); // before any thread exists: it sets TZ
    const std::vector<std::string> arguments = native::CommandLineArguments(argc, argv);
    if (!arguments.empty() && arguments.front() == "--diagnose") {
        return diagnose(argc, argv, arguments);
    }
    const std::string title = native::BuildWindowTitle();

    // A launcher of this version runs already: it takes our link and comes to the front. Whatever
    // becomes of the link, this start never opens a second window.
    switch (native::handOverToRunningInstance(platform::kWindowClassName, title, arguments)) {
    case native::HandOver::noInstance:
        break;
    case native::HandOver::taken:
        return 1;
    case native::HandOver::tooLong:
        std::fputs("The launcher is running already, and the link is too long to hand over to it; "
                   "nothing was done.\n",
                   stderr);
        return 1;
    case native::HandOver::notTaken:
        std::fputs("The launcher is running already but did not respond; nothing was done. "
                   "Try again in a moment.\n",
                   stderr);
        return 1;
    }

    // Every run leaves its lines where a player can find them for support; a second start that
    // handed over (above) writes none.
    logs::LogFile logFile(
        logs::logFolder(QString::fromUtf8(build::kCompanyName), QString::fromUtf8(build::kProductName)));
    logs::install(&logFile);
    // From here on a crash leaves its report beside the log, for the next start to send.
    crash::installHandler(std::filesystem::path(logFile.folder().toStdU16String()), build::kProductVersion);
    const auto stopLogging = qScopeGuard([] { logs::uninstall(); });
    qCInfo(lcHost).noquote() << "launcher" << build::kProductVersion << "started, process"
                             << QCoreApplication::applicationPid();

    QApplication app(argc, argv);
    // Details per subsystem on demand (QT_LOGGING_RULES="velk.net.debug=true"), quiet by default.
    QLoggingCategory::setFilterRules(QStringLiteral("velk.*.debug=false"));
    QCoreApplication::setOrganizationName(QString::fromUtf8(build::kCompanyName));
    QCoreApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kProductVersion));
    // The window hides into the tray; only closing it ends the launcher.
    QApplication::setQuitOnLastWindowClosed(false);

    LinkSource links(arguments.empty() ? std::nullopt
                                       : std::optional(QString::fromStdString(arguments.front())));

    HostWindow window;
    const auto takeHandOver = [&window, &links](const QStringList& handed) {
        window.ShowNormal();
        if (!handed.isEmpty()) {
            links.deliver(handed.first());
        }
    };
#ifdef _WIN32
    // A second start finds the window itself (its class and title) and hands over to it.
    QObject::connect(&window, &HostWindow::argumentsReceived, &window, takeHandOver);
#else
    InstanceServer instance(QString::fromLatin1(platform::kWindowClassName));
    QObject::connect(&window, &HostWindow::titleChanged, &instance, &InstanceServer::listenAs);
    QObject::connect(&instance, &InstanceServer::argumentsReceived, &window, takeHandOver);
#endif

    channel::LocalMessenger messenger;
    VersionChannel versionChannel(messenger);

    if (!window.Open(QString::fromUtf8(build::kInitialWindowTitle), QPoint(10, 10), QSize(1280, 720))) {
        return 1;
    }
    window.SetQuitWhenDestroyed(true);

    QTimer::singleShot(0, &window, [&] { runModule(HostServices{window, messenger, links}); });
#ifdef VELK_CRASH_TRIGGER
    if (qEnvironmentVariableIsSet("VELK_CRASH_NOW")) {
        crashOnPurpose();
    }
#endif
    return app.exec();
}
