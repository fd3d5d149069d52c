#include "app/app_log_categories.h"

namespace velk {

Q_LOGGING_CATEGORY(lcUi, "velk.ui")
Q_LOGGING_CATEGORY(lcDialog, "velk.ui.dialog")
Q_LOGGING_CATEGORY(lcNet, "velk.net")
Q_LOGGING_CATEGORY(lcReport, "velk.report")
Q_LOGGING_CATEGORY(lcClient, "velk.client")
Q_LOGGING_CATEGORY(lcPatch, "velk.patch")
Q_LOGGING_CATEGORY(lcTray, "velk.tray")
Q_LOGGING_CATEGORY(lcI18n, "velk.i18n")

} // namespace velk
