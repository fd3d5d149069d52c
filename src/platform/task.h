#pragma once

#include <chrono>
#include <coroutine>
#include <utility>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// Starts a task that nobody waits for. An exception escaping it goes to the error sink instead
// of vanishing (a discarded QCoro task drops its exception silently).
void startTask(QCoro::Task<void> task, const QString& what = QString());

// The task without its result, for where only a task without one fits.
template <typename T> QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Resumes a waiting coroutine from the main thread's event loop. Callable from any thread: the
// way back for work that ran elsewhere (a thread of its own, a disk writer).
void resumeFromEventLoop(std::coroutine_handle<> waiting);

// Resumes on this thread once the time has passed (the event loop runs meanwhile).
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

// The same for a task whose result nobody needs.
template <typename T> void startTask(QCoro::Task<T> task, const QString& what = QString())
{
    startTask(discardResult(std::move(task)), what);
}

} // namespace velk
