#include "app/module/sync_dialogs.h"

#include "app/i18n/messages.h"
#include "app/module/error_report.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/task.h"

namespace velk {

QCoro::Task<void> SyncDialogs::paused()
{
    co_await CustomDialog::show(CustomNavigator::instance().getContext(), Messages::text("defaultPauseMsg"),
                                DialogType::alert, DialogOptions().dismissible(false).withIcon());
}

QCoro::Task<bool> SyncDialogs::goOnAfterFailure(EntryFailure failure)
{
    report(failure.text);
    // A locked file or a refused folder is something the player can act on: said first, in words.
    if (const auto message = ErrorModule::commonErrorMsg(failure.text)) {
        co_await CustomDialog::show(CustomNavigator::instance().getContext(), *message, DialogType::alert,
                                    DialogOptions().withIcon());
    }
    co_return co_await CustomDialog::show(
        CustomNavigator::instance().getContext(), Messages::text("errorDownload"), DialogType::confirm,
        DialogOptions()
            .labels(Messages::text("continueDownloadButton"), Messages::text("confirmButton"))
            .dismissible(false)
            .withIcon());
}

void SyncDialogs::report(QString text)
{
    startTask(ErrorModule::sentryCapture(std::move(text)), QStringLiteral("reporting a failed download"));
}

} // namespace velk
