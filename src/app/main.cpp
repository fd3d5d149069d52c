#include "app/main.h"

#include <QCoreApplication>

#include "app/app.h"
#include "app/app_preference/app_instance.h"
#include "app/module/download_settings.h"
#include "app/module/native_channel.h"
#include "app/module/sentry_client.h"
#include "app/module/url_scheme.h"
#include "app/rest_api/api_path.h"
#include "platform/package_info.h"
#include "platform/task.h"
#include "platform/window_frame.h"
#include "velk_service_hosts.h"

namespace velk {

QCoro::Task<void> main(HostServices host)
{
    WindowFrame& frame = host.frame;
    NativeChannel::attach(&host.messenger);
    co_await AppInstance::start();
    co_await DownloadSettingsModule::load();

    // The launcher draws its own rounded frame and shadow.
    frame.setTransparentBackground();
    frame.setFrameless();

    const PackageInfo package = PackageInfo::current();

    // At its final size before the first frame: that frame is laid out once, as it stays.
    frame.setMinimumSize(kWindowSize);
    frame.setSize(kWindowSize);
    frame.afterFirstFrame([&frame, title = package.windowTitle()] {
        // From this title on, a second start of the same version finds this instance.
        frame.setTitle(title);
        frame.show();
    });

    startTask(registerUrlScheme(), QStringLiteral("registering the URL scheme"));

    // The error-report client first, so that it sees every failure of the UI that follows.
    SentryClient& reports = SentryClient::instance();
    reports.init(ApiPath::buildAddress(QString::fromUtf8(build::kErrorReportDsn)), 1.0, 1.0);
    reports.installHandlers();
    frame.setContent(new MyApp(&frame));
}

QCoro::Task<void> registerUrlScheme()
{
    pointUrlSchemeAt(QCoreApplication::applicationFilePath());
    co_return;
}

} // namespace velk
