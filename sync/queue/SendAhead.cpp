#include "sync/queue/SendAhead.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileStat.h"
#include "core/fs/FileUtils.h"
#include "core/fs/OwnedFd.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/FetchWorkers.h"
#include "sync/queue/SyncQueue.h"
#include "sync/queue/operations/ServerFileUpload.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

// One new file copied and sent, ahead of its turn on a worker or at its turn
// on the engine's thread. The engine's thread makes it and, at the item's
// turn, records the document the worker created or completes the upload from
// what it sent; a worker copies, sends and, when told to, completes. The
// copy goes with the job.
struct SendJob : TransferJob
{
    SendJob(UploadInfo request, std::shared_ptr<FileUtils> fileUtils, AheadCompletions &recorder,
            CreatedAheadEntry recordEntry, bool completesOnWorker)
        : info(std::move(request))
        , files(std::move(fileUtils))
        , completions(recorder)
        , entry(std::move(recordEntry))
        , completes(completesOnWorker)
    {}
    ~SendJob() override
    {
        if (!copyPath.isEmpty())
            QFile::remove(copyPath);
    }
    SendJob(const SendJob &) = delete;
    SendJob &operator=(const SendJob &) = delete;

    VStatus run(VNetworkConnection &peer) override
    {
        const VStatus sent = send(peer);
        if (!sent.isOk() || !completes)
            return sent;
        return complete(peer);
    }

    VStatus send(VNetworkConnection &peer)
    {
        // Held from before the copy, so that the document's id reaches the
        // file the copy was taken from, however the user renames or moves
        // it before the answer comes.
        original = OwnedFd(::open(QFile::encodeName(info.path).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Taken before the copy: a change after it shows at the turn.
        copied = files->stat(info.path);
        if (!copied.isFile || copied.isLink)
            return VStatus(VStatus::LocalFileError, QString());
        std::unique_ptr<QTemporaryFile> copy = files->createTempCopy(info.path);
        if (!copy)
            return VStatus(VStatus::LocalFileError, QString());
        // The copy outlives its handle, which belongs to this thread.
        copy->setAutoRemove(false);
        copyPath = copy->fileName();
        copy.reset();
        checksum = files->getChecksum(copyPath);
        if (checksum.isEmpty())
            return VStatus(VStatus::LocalFileError, QString());
        return peer.sendNewFileCopy(info, copyPath, uuid);
    }

    // The intent is on the disk before the completion goes: a document the
    // service makes without its answer reaching us is still found as ours.
    VStatus complete(VNetworkConnection &peer)
    {
        entry.token = uuid;
        entry.size = QFileInfo(copyPath).size();
        entry.checksum = checksum;
        entry.date = copied.modified.toUTC().toString(Qt::ISODate);
        entry.inode = originalInode();
        if (!completions.intended(entry))
            return VStatus(VStatus::LocalFileError, QString());
        const VStatus completed = peer.completeNewFile(info, uuid, copyPath, document);
        if (completed.isOk() && document) {
            recordCompletion();
            return completed;
        }
        document.reset();
        completions.failed(uuid, completed);
        // A completion is never sent twice: what it did not bring is the
        // item's failure.
        return completed.isOk() ? VStatus(VStatus::ServerError, QString()) : completed;
    }

    quint64 originalInode() const
    {
        struct stat held
        {};
        return original.isValid() && ::fstat(original.get(), &held) == 0 ? held.st_ino : 0;
    }

    // Before anything else: a stop or a kill from here on must not leave a
    // document the next run does not know. The id attribute goes with the
    // file wherever the user moves it before the document is recorded; it
    // comes first, as a record naming the document for a file without it
    // could not find a file the user renamed, while an id without its
    // record leaves the intent, which finds the file by its inode.
    void recordCompletion()
    {
        if (original.isValid())
            writeAlternateStream(original.get(), StreamName::DocumentId, document->documentId());
        completions.completed(entry, document);
    }

    const UploadInfo info;
    const std::shared_ptr<FileUtils> files;
    AheadCompletions &completions;
    CreatedAheadEntry entry;
    const bool completes; // on the worker, ahead of the turn
    FilePtr document;     // once completed
    FileStat copied;
    OwnedFd original;
    QString copyPath;
    QByteArray checksum;
    QString uuid;
};

namespace {

bool sameRequest(const UploadInfo &one, const UploadInfo &other)
{
    return one.path == other.path && one.size == other.size && one.roomId == other.roomId &&
           one.folderId == other.folderId && one.parentType == other.parentType &&
           one.previousRevisionId == other.previousRevisionId &&
           one.destination == other.destination;
}

// Names that differ in case only may be one document on the server.
bool samePlace(const UploadInfo &one, const UploadInfo &other)
{
    return one.roomId == other.roomId && one.folderId == other.folderId &&
           one.parentType == other.parentType &&
           VPath::fileName(one.path).compare(VPath::fileName(other.path), Qt::CaseInsensitive) == 0;
}

// What an early send could not do may go differently at the turn: the file
// was busy, or the session is the engine's own client's to lose.
bool worthSendingAgain(const VStatus &status)
{
    return status.code() == VStatus::Aborted || status.code() == VStatus::LocalFileError ||
           status.code() == VStatus::AuthLost;
}

} // namespace

SendAhead::SendAhead(SyncQueue &queue, FetchWorkers &workers)
    : queue_(queue)
    , workers_(workers)
    , width_(workers.width())
    , files_(FileUtils::create(queue.logger()))
{}

// Only a stopped run leaves jobs behind: they end as aborted, and what they
// sent and did not complete is never completed. What they completed is
// recorded when the run ends.
SendAhead::~SendAhead()
{
    if (jobs_.isEmpty())
        return;
    workers_.abort();
    for (const std::shared_ptr<SendJob> &job : std::as_const(jobs_))
        finish(*job);
    jobs_.clear();
}

void SendAhead::lookAhead(qsizetype index)
{
    running_ = index;
    completing_.reset();
    if (width_ > 1)
        startFrom(index);
}

void SendAhead::refill(const UploadInfo &info)
{
    completing_ = info;
    // Nothing new starts after a stop.
    if (!queue_.stopRequested())
        startFrom(running_ + 1);
}

void SendAhead::startFrom(qsizetype index)
{
    const QList<QueueItem> &items = queue_.items();
    for (qsizetype i = index; i < items.size() && jobs_.size() < width_; ++i) {
        const QueueItem &item = items.at(i);
        if (item.kind != QueueItemKind::ServerCreateFile || !item.localFile)
            return;
        if (!jobs_.contains(item.localFile.get()) && !start(item))
            return;
    }
}

std::optional<UploadInfo> SendAhead::plannedRequest(const QueueItem &item) const
{
    const LocalFilePtr &local = item.localFile;
    const qint64 size = local->size();
    if (size <= 0 || size > ServerFileUpload::SingleRequestLimit)
        return std::nullopt;
    const LocalFilePtr parentItem = local->parent();
    const FolderPtr parent = parentItem ? parentItem->folder() : FolderPtr();
    if (!parent || !queue_.engine().isValidFilename(local->fullPath(), local->name()))
        return std::nullopt;
    ServerFileUpload::Destination destination;
    destination.path = local->fullPath();
    destination.size = size;
    ServerFileUpload::setPlace(destination, parent);
    return ServerFileUpload::singleRequest(destination);
}

bool SendAhead::collides(const UploadInfo &info) const
{
    return (completing_ && samePlace(*completing_, info)) ||
           std::any_of(jobs_.cbegin(), jobs_.cend(),
                       [&](const auto &job) { return samePlace(job->info, info); });
}

bool SendAhead::start(const QueueItem &item)
{
    const std::optional<UploadInfo> info = plannedRequest(item);
    if (!info || collides(*info))
        return false;
    // Copies made ahead take their room before the free-space test of an
    // earlier item runs; they go only while that test still passes.
    const QString copies = VPath::join(FileUtils::copyFolder(), QStringLiteral("upload"));
    if (!queue_.fileUtils().hasFreeSpace(copies, static_cast<quint64>(bytesAhead_ + info->size)))
        return false;
    auto job = makeJob(*info, width_ > 1);
    if (!workers_.start(job))
        return false;
    jobs_.insert(item.localFile.get(), job);
    bytesAhead_ += info->size;
    return true;
}

std::shared_ptr<SendJob> SendAhead::take(const QueueItem &item)
{
    if (item.kind != QueueItemKind::ServerCreateFile || !item.localFile)
        return {};
    std::shared_ptr<SendJob> job = jobs_.take(item.localFile.get());
    if (job)
        bytesAhead_ -= job->info.size;
    return job;
}

void SendAhead::putBack(const QueueItem &item, const std::shared_ptr<SendJob> &job)
{
    jobs_.insert(item.localFile.get(), job);
    bytesAhead_ += job->info.size;
}

void SendAhead::finish(SendJob &job)
{
    workers_.finish(job, [this] { return queue_.stopRequested(); });
}

bool SendAhead::stillAsSent(const SendJob &job) const
{
    return holdsWhatWasSent(job, files_->stat(job.info.path));
}

bool SendAhead::holdsWhatWasSent(const SendJob &job, const FileStat &now) const
{
    return now.isFile && !now.isLink && now.size == job.copied.size &&
           now.modified == job.copied.modified &&
           files_->getChecksum(job.info.path) == job.checksum;
}

SinceSent SendAhead::sinceSent(const SendJob &job) const
{
    const FileStat now = files_->stat(job.info.path);
    if (!now.isFile || now.isLink)
        return SinceSent::Removed;
    return holdsWhatWasSent(job, now) ? SinceSent::Same : SinceSent::Changed;
}

std::optional<CreatedAhead> SendAhead::takeCreated(const QueueItem &item)
{
    const std::shared_ptr<SendJob> job = take(item);
    if (!job)
        return std::nullopt;
    if (!job->completes) {
        putBack(item, job);
        return std::nullopt;
    }
    // The next send queues behind the ones under way, so that a worker goes
    // on to it as soon as one ends.
    const bool queuedEarly = workers_.begun(*job);
    if (queuedEarly)
        refill(job->info);
    finish(*job);
    if (!job->document) {
        putBack(item, job);
        return std::nullopt;
    }
    if (!queuedEarly)
        refill(job->info);
    const qint64 sent = QFileInfo(job->copyPath).size();
    SyncQueue::onTransferProgress(&queue_, 0, 0, static_cast<double>(sent),
                                  static_cast<double>(sent));
    return CreatedAhead{job->document, sinceSent(*job)};
}

VStatus SendAhead::newFile(const QueueItem &item, const UploadInfo &info, FilePtr &document)
{
    VNetworkConnection &connection = *queue_.engine().connection();
    const std::shared_ptr<SendJob> job = take(item);
    if (job)
        finish(*job);
    // Nothing goes out after a stop, not even what the turn would send.
    if (job && job->status.code() == VStatus::Aborted && queue_.stopRequested())
        return job->status;
    if (!job || !sameRequest(job->info, info) || worthSendingAgain(job->status))
        return uploadNow(info, document);
    if (!job->status.isOk()) {
        refill(info);
        return job->status;
    }
    if (!stillAsSent(*job)) {
        queue_.logger()->log(QStringLiteral("%1 info: %2 changed after it was sent ahead; "
                                            "sending it again")
                                 .arg(operationName(item.kind), info.path),
                             1);
        return uploadNow(info, document);
    }
    refill(info);
    const qint64 sent = QFileInfo(job->copyPath).size();
    SyncQueue::onTransferProgress(&queue_, 0, 0, static_cast<double>(sent),
                                  static_cast<double>(sent));
    const VStatus status = job->complete(connection);
    document = job->document;
    return status;
}

std::shared_ptr<SendJob> SendAhead::makeJob(const UploadInfo &info, bool completesOnWorker) const
{
    AheadCompletions &completions = queue_.aheadCompletions();
    return std::make_shared<SendJob>(
        info, files_, completions, completions.entryFor(info.path, info.folderId, info.parentType),
        completesOnWorker);
}

// The item's upload at its turn, as it goes alone; the next send starts
// once its bytes are out.
VStatus SendAhead::uploadNow(const UploadInfo &info, FilePtr &document)
{
    const std::shared_ptr<SendJob> job = makeJob(info, true);
    const VStatus status = job->run(*queue_.engine().connection());
    document = job->document;
    refill(info);
    return status;
}

void SendAhead::forget(const QueueItem &item)
{
    if (const std::shared_ptr<SendJob> job = take(item))
        finish(*job);
}
