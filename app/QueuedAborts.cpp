/*
 * Keeps the abort bookkeeping for one worker. abort and stop raise the transfers' flags under the
 * lock. begin clears them only when pending finds no stop and finds that every posted mark has
 * already run on the worker.
 */
#include "app/QueuedAborts.h"

#include <QMetaObject>
#include <QMutexLocker>

QueuedAborts::QueuedAborts(QObject *worker, std::function<void()> raise,
                           std::function<void()> clear)
    : worker_(worker)
    , raise_(std::move(raise))
    , clear_(std::move(clear))
{}

void QueuedAborts::abort()
{
    const QMutexLocker lock(&mutex_);
    // Counted before the mark is queued, so a request that starts now already sees this abort as
    // pending.
    posted_.fetch_add(1, std::memory_order_acq_rel);
    raise_();
    // Runs on the worker's thread once every request queued before it has.
    QMetaObject::invokeMethod(
        worker_, [this] { reached_.fetch_add(1, std::memory_order_acq_rel); },
        Qt::QueuedConnection);
}

void QueuedAborts::stop()
{
    const QMutexLocker lock(&mutex_);
    stopped_.store(true, std::memory_order_release);
    raise_();
}

bool QueuedAborts::begin()
{
    const QMutexLocker lock(&mutex_);
    if (pending())
        return false;
    clear_();
    return true;
}

bool QueuedAborts::pending() const
{
    // For example, two aborts posted and one mark run gives 1 against 2, so pending is true.
    return stopped_.load(std::memory_order_acquire) ||
           reached_.load(std::memory_order_acquire) != posted_.load(std::memory_order_acquire);
}
