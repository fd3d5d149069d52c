#include "app/page/self_update_dialogs.h"

#include "app/i18n/messages.h"
#include "app/module/error_report.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/custom_dialog.h"

namespace velk {

QCoro::Task<bool> SelfUpdateDialogs::updateNow()
{
    co_return co_await CustomDialog::show(CustomNavigator::instance().getContext(),
                                          Messages::text("startUpdate"), DialogType::alert,
                                          DialogOptions().dismissible(false).withIcon());
}

QCoro::Task<void> SelfUpdateDialogs::stopped(SelfUpdateStop why, QString detail)
{
    QString message;
    bool dismissible = false;
    switch (why) {
    case SelfUpdateStop::systemError:
        message = Messages::text("errorSystem");
        break;
    case SelfUpdateStop::listFailed:
        message = ErrorModule::commonErrorMsg(detail, true).value_or(Messages::text("errorSystem"));
        dismissible = true;
        break;
    case SelfUpdateStop::downloadFailed:
        message = Messages::text("errorDownload");
        break;
    case SelfUpdateStop::busy:
        message = Messages::text("anotherUpdateRunning");
        break;
    }
    co_await CustomDialog::show(CustomNavigator::instance().getContext(), message, DialogType::alert,
                                DialogOptions().dismissible(dismissible).withIcon());
}

} // namespace velk
