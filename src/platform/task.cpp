#include "platform/task.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include "platform/error_sink.h"

namespace velk {

namespace {
QCoro::Task<void> runReportingErrors(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        errors::report(std::current_exception(), what);
    }
}
} // namespace

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}

void startTask(QCoro::Task<void> task, const QString& what)
{
    // The returned task is dropped on purpose: QCoro tasks run eagerly and keep running.
    runReportingErrors(std::move(task), what);
}

} // namespace velk
