#pragma once

#include "core/base/VStatus.h"
#include "core/fs/ReplaceCondition.h"
#include "sync/queue/QueueItem.h"

#include <QHash>

#include <memory>

class File;
class FetchWorkers;
struct FetchJob;
class SyncQueue;

// New files of the server fetched ahead of their turn while the queue runs.
// Only the bytes move early, into staging files beside their targets: the
// operations themselves still run one after the other in queue order, and
// each puts its file in place, records it and sends its events when its turn
// comes, so the known content, the content file and the events stay as a
// run one at a time leaves them. Ahead of the running item go at most
// width - 1 more; at its turn one more is queued behind the fetches under
// way, so that a worker goes on to it as soon as one ends: at most width
// fetches are ever on the wire (one per worker, the item fetching nothing
// itself), and with a width of one the next file's bytes come while the
// last one is synced and recorded. Only downloads of new files that follow the running
// item without a break go early, each to a path of its own; any other
// operation waits for its turn.
class FetchAhead
{
public:
    // The workers are shared with the sends ahead and outlive this.
    FetchAhead(SyncQueue &queue, FetchWorkers &workers);
    ~FetchAhead();
    FetchAhead(const FetchAhead &) = delete;
    FetchAhead &operator=(const FetchAhead &) = delete;

    // Starts the fetches that may run now, the queue's item at index about
    // to run.
    void lookAhead(qsizetype index);
    // The download of the item's listed document into target: the content
    // fetched ahead when it went to the same place, otherwise fetched now.
    VStatus getFile(const QueueItem &item, const QString &target,
                    const ReplaceCondition &condition);
    // Whether a fetch of the item's document into target was started ahead
    // of its turn and not taken yet.
    bool holds(const QueueItem &item, const QString &target) const;
    // Drops what was fetched for the item and not taken.
    void forget(const QueueItem &item);

private:
    // The target a download of a new file will have when it runs; empty
    // when the operation will not download it, or not now.
    QString plannedTarget(const QueueItem &item) const;
    bool collides(const QString &target) const;
    // Starts what may run from the queue's item at index on.
    void startFrom(qsizetype index);
    // The running item's fetch is taken at its turn: the next may be queued.
    void refill(const QString &target);
    bool start(const QueueItem &item);
    std::shared_ptr<FetchJob> take(const QueueItem &item);
    void finish(FetchJob &job);

    SyncQueue &queue_;
    FetchWorkers &workers_;
    const int width_;
    QHash<const File *, std::shared_ptr<FetchJob>> jobs_;
    qint64 bytesAhead_ = 0;
    // The running item's index and, once its fetch is taken, its target.
    qsizetype running_ = 0;
    QString placing_;
};
