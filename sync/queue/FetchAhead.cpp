#include "sync/queue/FetchAhead.h"

#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/fs/StagedDownloadFile.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/FetchWorkers.h"
#include "sync/queue/SyncQueue.h"

#include <algorithm>

// One document's content fetched into its staging file ahead of its turn.
// The engine's thread makes it and, once it has run, puts it in place; a
// worker only fills the file.
struct FetchJob : TransferJob
{
    QUrl url;
    QString target;
    qint64 size = 0;
    std::unique_ptr<StagedDownloadFile> file;

    // The bytes are made durable here, beside the other workers' transfers,
    // rather than one file after the other at the turns. A refused sync
    // stays with the file: its commit fails with the disk's error.
    VStatus run(VNetworkConnection &peer) override
    {
        const VStatus fetched = peer.fetchFile(url, *file);
        if (fetched.isOk())
            file->makeDurable();
        return fetched;
    }
};

namespace {

// What a fetch ahead could not do may go differently at the turn: it was
// stopped, or the session is the engine's own client's to lose and renew.
bool usableAtTurn(const VStatus &status)
{
    return status.code() != VStatus::Aborted && status.code() != VStatus::AuthLost;
}

// Names that differ in case only may be one file on some disks and count
// as one here; a file is never also a folder of another target.
bool samePlace(const QString &one, const QString &other)
{
    const auto within = [](const QString &inner, const QString &outer) {
        return inner.size() > outer.size() && inner.at(outer.size()) == QLatin1Char('/') &&
               inner.startsWith(outer, Qt::CaseInsensitive);
    };
    return one.compare(other, Qt::CaseInsensitive) == 0 || within(one, other) || within(other, one);
}

} // namespace

FetchAhead::FetchAhead(SyncQueue &queue, FetchWorkers &workers)
    : queue_(queue)
    , workers_(workers)
    , width_(workers.width())
{}

// Only a stopped run leaves jobs behind: they end as aborted.
FetchAhead::~FetchAhead()
{
    if (jobs_.isEmpty())
        return;
    workers_.abort();
    for (const std::shared_ptr<FetchJob> &job : std::as_const(jobs_))
        finish(*job);
    jobs_.clear();
}

void FetchAhead::lookAhead(qsizetype index)
{
    running_ = index;
    placing_.clear();
    if (width_ > 1)
        startFrom(index);
}

void FetchAhead::refill(const QString &target)
{
    placing_ = target;
    // Nothing new starts after a stop.
    if (!queue_.stopRequested())
        startFrom(running_ + 1);
}

void FetchAhead::startFrom(qsizetype index)
{
    const QList<QueueItem> &items = queue_.items();
    for (qsizetype i = index; i < items.size() && jobs_.size() < width_; ++i) {
        const QueueItem &item = items.at(i);
        if (item.kind != QueueItemKind::LocalCreateFile || !item.file)
            return;
        if (!jobs_.contains(item.file.get()) && !start(item))
            return;
    }
}

QString FetchAhead::plannedTarget(const QueueItem &item) const
{
    const FilePtr &listed = item.file;
    if (listed->size() < 0)
        return {};
    const FolderPtr parent =
        queue_.engine().knownContent().findParentFolder(listed->parentId(), listed->parentType());
    const LocalFilePtr parentLocal = parent ? parent->localFile() : LocalFilePtr();
    if (!parentLocal || queue_.isSetAside(parentLocal))
        return {};
    EngineLink &engine = queue_.engine();
    const QString target = VPath::join(engine.absolutePath(parent->path()), listed->filename());
    // The disk is looked at once, at the item's turn: a file that came to
    // the target meanwhile keeps its place, and the fetched bytes are dropped.
    // A link or other entry left there by the user is known already: its
    // document is not fetched at every pass only to be dropped.
    if (engine.findLocalFile(target) || engine.isUnsyncedNoticed(target))
        return {};
    return target;
}

bool FetchAhead::collides(const QString &target) const
{
    return (!placing_.isEmpty() && samePlace(placing_, target)) ||
           std::any_of(jobs_.cbegin(), jobs_.cend(),
                       [&](const auto &job) { return samePlace(job->target, target); });
}

bool FetchAhead::start(const QueueItem &item)
{
    const QString target = plannedTarget(item);
    if (target.isEmpty() || collides(target))
        return false;
    const qint64 size = item.file->size();
    // Files fetched ahead take their room before the free-space test of an
    // earlier item runs; they go only while that test still passes.
    if (!queue_.fileUtils().hasFreeSpace(target, static_cast<quint64>(bytesAhead_ + size)))
        return false;
    auto job = std::make_shared<FetchJob>();
    job->url = item.file->url();
    job->target = target;
    job->size = size;
    job->file = std::make_unique<StagedDownloadFile>(target);
    if (!job->file->open() || !workers_.start(job))
        return false;
    jobs_.insert(item.file.get(), job);
    bytesAhead_ += size;
    return true;
}

std::shared_ptr<FetchJob> FetchAhead::take(const QueueItem &item)
{
    if (item.kind != QueueItemKind::LocalCreateFile || !item.file)
        return {};
    std::shared_ptr<FetchJob> job = jobs_.take(item.file.get());
    if (job)
        bytesAhead_ -= job->size;
    return job;
}

void FetchAhead::finish(FetchJob &job)
{
    workers_.finish(job, [this] { return queue_.stopRequested(); });
}

VStatus FetchAhead::getFile(const QueueItem &item, const QString &target,
                            const ReplaceCondition &condition)
{
    const FilePtr &listed = item.file;
    const std::shared_ptr<FetchJob> job = take(item);
    const bool matches = job && job->target == target && job->url == listed->url();
    // The next fetch queues behind this one while it is under way, so that a
    // worker goes on to it at once; it cannot start before this one ends
    // unless a worker is free, and this item then fetches nothing itself.
    const bool queuedEarly = matches && workers_.begun(*job);
    if (queuedEarly)
        refill(target);
    if (job)
        finish(*job);
    if (!matches || !usableAtTurn(job->status)) {
        // Nothing usable came ahead: the item fetches as it would alone.
        const VStatus status = queue_.engine().connection()->getFile(
            listed->url(), target, listed->size(), listed->checksum(), condition);
        refill(target);
        return status;
    }
    if (!queuedEarly)
        refill(target);
    if (!job->status.isOk())
        return job->status;
    const qint64 fetched = job->file->bytesWritten();
    SyncQueue::onTransferProgress(&queue_, static_cast<double>(fetched),
                                  static_cast<double>(fetched), 0, 0);
    return queue_.engine().connection()->placeFile(*job->file, listed->size(), listed->checksum(),
                                                   condition);
}

bool FetchAhead::holds(const QueueItem &item, const QString &target) const
{
    if (item.kind != QueueItemKind::LocalCreateFile || !item.file)
        return false;
    const std::shared_ptr<FetchJob> job = jobs_.value(item.file.get());
    return job && job->target == target && job->url == item.file->url();
}

void FetchAhead::forget(const QueueItem &item)
{
    if (const std::shared_ptr<FetchJob> job = take(item))
        finish(*job);
}
