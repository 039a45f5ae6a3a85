/*
 * Every public method takes the one mutex, so the monitor thread's add calls and the engine's
 * takeFirst and isBusy never interleave. Each reported change except a swallowed rename stamps the
 * time of the last event, and isBusy combines that stamp with the queue's length. Announced
 * renames wait in expected_ with their clock time; addRenamed checks them before queuing, dropping
 * stale ones first. The clock is injected; the default one reads steady_clock in milliseconds.
 */
#include "core/monitor/LocalChangeQueue.h"

#include <QMutexLocker>

#include <chrono>

namespace {
// Only differences of these values are used, so the epoch of steady_clock does not matter.
qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

LocalChangeQueue::LocalChangeQueue()
    : LocalChangeQueue(steadyNowMs)
{}

LocalChangeQueue::LocalChangeQueue(Clock clock)
    : clock_(std::move(clock))
{}

void LocalChangeQueue::addCreated(const QString &path)
{
    const QMutexLocker lock(&mutex_);
    stampEvent();
    queue_.append(LocalChange(LocalChange::Added, path));
}

void LocalChangeQueue::addDeleted(const QString &path)
{
    const QMutexLocker lock(&mutex_);
    stampEvent();
    queue_.append(LocalChange(LocalChange::Removed, path));
}

void LocalChangeQueue::addModified(const QString &path)
{
    const QMutexLocker lock(&mutex_);
    stampEvent();
    LocalChange change(LocalChange::Modified, path);
    // Only the newest entry is compared: modifications of A, B, A queue three entries, A, A queues
    // one; the stamp above still renews the quiet period.
    if (!queue_.isEmpty() && queue_.last() == change)
        return;
    queue_.append(std::move(change));
}

void LocalChangeQueue::addRenamed(const QString &oldPath, const QString &newPath)
{
    const QMutexLocker lock(&mutex_);
    LocalChange change(LocalChange::Renamed, oldPath, newPath);
    // An announced rename is swallowed before the stamp, so the program's own renames neither
    // queue nor keep isBusy true.
    if (consumeExpected(change))
        return;
    stampEvent();
    queue_.append(std::move(change));
}

void LocalChangeQueue::expectRename(const QString &oldPath, const QString &newPath)
{
    const QMutexLocker lock(&mutex_);
    expected_.append({clock_(), LocalChange(LocalChange::Renamed, oldPath, newPath)});
}

void LocalChangeQueue::dropLastExpected()
{
    const QMutexLocker lock(&mutex_);
    // Removes the announcement added last by expectRename; an empty list is left as is.
    if (!expected_.isEmpty())
        expected_.removeLast();
}

bool LocalChangeQueue::isBusy() const
{
    const QMutexLocker lock(&mutex_);
    if (!queue_.isEmpty())
        return true;
    // With an empty queue, an event stamped at 10000 keeps the queue busy through 12999 but not at
    // 13000; before any event it is never busy.
    return lastEventAt_ && clock_() - *lastEventAt_ < QuietMs;
}

bool LocalChangeQueue::takeFirst(LocalChange &out)
{
    const QMutexLocker lock(&mutex_);
    if (queue_.isEmpty())
        return false;
    out = queue_.takeFirst();
    // Releases the list's storage once it has been drained.
    if (queue_.isEmpty())
        queue_.squeeze();
    return true;
}

void LocalChangeQueue::stampEvent()
{
    lastEventAt_ = clock_();
}

bool LocalChangeQueue::consumeExpected(const LocalChange &change)
{
    const qint64 now = clock_();
    forgetStaleExpected(now);
    // The first matching announcement in registration order is consumed, so two equal
    // announcements swallow two renames.
    for (auto it = expected_.begin(); it != expected_.end() && it->registeredAt <= now; ++it) {
        if (it->change == change) {
            expected_.erase(it);
            return true;
        }
    }
    return false;
}

void LocalChangeQueue::forgetStaleExpected(qint64 now)
{
    expected_.removeIf([now](const ExpectedRename &entry) {
        // Inclusive bound: an entry registered at 1000 is dropped from 61000 on.
        return now - entry.registeredAt >= ExpectedRenameLifetimeMs;
    });
}
