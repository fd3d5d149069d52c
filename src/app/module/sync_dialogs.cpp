#include "app/module/sync_dialogs.h"

#include <vector>

#include <QDir>

#include "app/i18n/messages.h"
#include "app/module/error_report.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"
#include "platform/file_system.h"
#include "platform/native/processes.h"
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
    // A locked file or a refused folder is something the player can act on: said first, in words,
    // naming the program that holds the file where the system tells.
    std::optional<QString> message;
    if (failure.errorNumber && !failure.path.isEmpty()) {
        message = heldBy(failure.path, *failure.errorNumber);
    }
    if (!message) {
        message = ErrorModule::commonErrorMsg(failure.text);
    }
    if (message) {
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

std::optional<QString> SyncDialogs::heldBy(const QString& path, int errorNumber)
{
    if (!files::isHeldByAnother(errorNumber)) {
        return std::nullopt;
    }
    const std::vector<native::ProcessUse> users = native::processesUsing(files::nativePathText(path));
    if (users.empty()) {
        return std::nullopt;
    }
    return Messages::fileInUseBy(QString::fromStdString(users.front().name),
                                 QString::number(users.front().pid), QDir::toNativeSeparators(path));
}

void SyncDialogs::report(QString text)
{
    startTask(ErrorModule::sentryCapture(std::move(text)), QStringLiteral("reporting a failed download"));
}

} // namespace velk
