#include "app/page/launcher_main.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/common_method.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/common/custom_dialog.h"

namespace velk {

LauncherMainPage::LauncherMainPage(QWidget* parent)
    : QWidget(parent)
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("LauncherMainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_busy);
}

QCoro::Task<bool> LauncherMainPage::isInspectState(bool silent)
{
    QPointer<LauncherMainPage> self(this);
    const std::optional<QJsonObject> info = co_await CommonMethodModule::isInspect();
    if (!self || !isVisible()) {
        co_return false;
    }
    m_maintenance = info;
    emit maintenanceInfoChanged();
    const QJsonValue state = info ? info->value(QStringLiteral("state")) : QJsonValue();
    if (!state.isDouble() || state.toDouble() != 1) {
        co_return false;
    }

    const auto ipCheck = co_await ApiMethod::get(ApiPath::ipCheckApi());
    const bool allowedByIp = ipCheck && ipCheck->data.isBool() && ipCheck->data.toBool();
    const QStringList allowedUsers = co_await CommonMethodModule::isWhiteUser();
    const std::optional<qint64> uid = AuthModule::uid();
    const bool mayPass =
        allowedByIp || allowedUsers.contains(uid ? QString::number(*uid) : QStringLiteral("null"));
    if (!self) {
        co_return !mayPass;
    }

    const QString notice = info->value(QStringLiteral("notice")).toString();
    bool seeNotice = false;
    if (!silent) {
        // With a notice page the player may open it; the dialog then blocks even a player who may pass.
        const DialogType type = notice.isEmpty() ? DialogType::alert : DialogType::confirm;
        const DialogOptions options =
            notice.isEmpty() ? DialogOptions().labels(Messages::text("confirmButton")).withIcon()
                             : DialogOptions()
                                   .labels(Messages::text("noticeButton"), Messages::text("confirmButton"))
                                   .reversed()
                                   .withIcon();
        seeNotice = co_await CustomDialog::show(this, Messages::text("stateInspect"), type, options);
    }
    if (!notice.isEmpty() && seeNotice) {
        co_await CommonMethodModule::openUrl(notice);
        co_return true;
    }
    co_return !mayPass;
}

} // namespace velk
