#include "platform/task.h"

#include <coroutine>

#include <QCoreApplication>
#include <QTimer>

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
    // A timer of its own that resumes the coroutine, rather than awaiting QTimer::timeout: that
    // signal's private argument reaches the awaiter as a reference to null (undefined behaviour,
    // caught by UBSan).
    struct Elapsed {
        QTimer* timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            QObject::connect(timer, &QTimer::timeout, timer, [waiting] { waiting.resume(); });
            timer->start();
        }
        void await_resume() const noexcept {}
    };
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(duration);
    Elapsed elapsed{&timer};
    co_await elapsed;
}

void resumeFromEventLoop(std::coroutine_handle<> waiting)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

void startTask(QCoro::Task<void> task, const QString& what)
{
    // The returned task is dropped on purpose: QCoro tasks run eagerly and keep running.
    runReportingErrors(std::move(task), what);
}

} // namespace velk
