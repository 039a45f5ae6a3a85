#pragma once

#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>

// The aborts of a worker that runs its requests one after the other from its
// event queue. An abort ends the request that runs and voids every request
// queued before it; a request queued after it runs as usual. To tell the two
// apart, each abort puts a mark into the worker's queue behind the requests
// queued so far: a request that starts while a mark is still ahead of it in
// the queue was queued before that abort.
//
// The owner's transfers have abort flags of their own: raise is called with
// every abort, clear when a request starts that no abort voids. Both run
// under one lock with the bookkeeping, so that a flag never stays lowered
// behind an abort.
class QueuedAborts
{
public:
    QueuedAborts(QObject *worker, std::function<void()> raise, std::function<void()> clear);
    QueuedAborts(const QueuedAborts &) = delete;
    QueuedAborts &operator=(const QueuedAborts &) = delete;

    // Any thread.
    void abort();
    // Any thread: every request from now on is void, for good.
    void stop();

    // The worker's thread, at the start of a request: false when an abort
    // sent after the request was queued voids it; otherwise the transfers'
    // flags are cleared and the request runs.
    bool begin();
    // The worker's thread: an abort voids the running request.
    bool pending() const;

private:
    QObject *const worker_;
    const std::function<void()> raise_;
    const std::function<void()> clear_;
    mutable QMutex mutex_;
    std::atomic<int> posted_{0};
    std::atomic<int> reached_{0};
    std::atomic<bool> stopped_{false};
};
