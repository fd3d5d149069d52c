#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// Starts a task that nobody waits for. An exception escaping it goes to the error sink instead
// of vanishing (a discarded QCoro task drops its exception silently).
void startTask(QCoro::Task<void> task, const QString& what = QString());

} // namespace velk
