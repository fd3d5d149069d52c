#pragma once

#include <QLoggingCategory>

namespace velk {

// The screens, their images and icons.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
// Every dialog as it opens: what the player was asked.
Q_DECLARE_LOGGING_CATEGORY(lcDialog)
// Every HTTP transfer, each line carrying the transfer's id.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
// The error-report client.
Q_DECLARE_LOGGING_CATEGORY(lcReport)
// The game client: its check, install, update and start.
Q_DECLARE_LOGGING_CATEGORY(lcClient)
// The download engine, the launcher's own update and the clean-up of its root.
Q_DECLARE_LOGGING_CATEGORY(lcPatch)
Q_DECLARE_LOGGING_CATEGORY(lcTray)
// The message catalog.
Q_DECLARE_LOGGING_CATEGORY(lcI18n)

} // namespace velk
