#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"
#include "net/api/UploadInfo.h"
#include "sync/queue/QueueItem.h"

#include <QHash>

#include <memory>
#include <optional>

class FetchWorkers;
struct FileStat;
class FileUtils;
class LocalFile;
class SyncQueue;
struct SendJob;

// What became of a new file between its copy and its turn.
enum class SinceSent
{
    Same,
    Changed,
    Removed,
};

// A document a worker created for a new file ahead of the file's turn.
struct CreatedAhead
{
    FilePtr document;
    SinceSent since = SinceSent::Same;
};

// New local files sent ahead of their turn while the queue runs. A worker
// copies the file, asks the service for an upload policy and sends the copy
// to S3; with more than one transfer it also completes the upload, which
// creates the document, as soon as its bytes are out. The operation itself
// still runs at the item's turn, in queue order: it records the document a
// worker created, saves the content file and sends its events, as a run one
// at a time does; a file changed or removed since its copy is then an edit
// or a removal of a synced file. What was only sent, not completed, is used
// only while the file is still what was copied; otherwise the item uploads
// at its turn as it would alone. A worker records each document it created
// at once (AheadCompletions): a stop or a kill between a completion and its
// turn leaves it recorded at the end of the run or at the next start, so
// that the file is that document's, whatever the user did to it since.
// Early go only uploads of new files in one request that follow the running
// item without a break, at most width of them, each to a server place of
// its own; any other operation waits for its turn. Once the running item's
// worker is under way, one more is queued behind it: at most width copies
// are ever on their way, and with a width of one the next file goes while
// the last one is completed, on the engine's own client, and recorded, so
// that completions keep queue order.
class SendAhead
{
public:
    // The workers are shared with the fetches ahead and outlive this.
    SendAhead(SyncQueue &queue, FetchWorkers &workers);
    ~SendAhead();
    SendAhead(const SendAhead &) = delete;
    SendAhead &operator=(const SendAhead &) = delete;

    // Starts the sends that may run now, the queue's item at index about to
    // run.
    void lookAhead(qsizetype index);
    // The document a worker created for the item's new file, once it has;
    // nothing when none was, and the item then uploads as below.
    std::optional<CreatedAhead> takeCreated(const QueueItem &item);
    // The upload in one request of the item's new file: completed from what
    // was sent ahead when that still holds, otherwise sent now.
    VStatus newFile(const QueueItem &item, const UploadInfo &info, FilePtr &document);
    // Drops what was sent for the item and not used.
    void forget(const QueueItem &item);

private:
    // The request the item's operation will make; nothing when it will not
    // upload the file in one request, or not now.
    std::optional<UploadInfo> plannedRequest(const QueueItem &item) const;
    bool collides(const UploadInfo &info) const;
    // Starts what may run from the queue's item at index on.
    void startFrom(qsizetype index);
    // The running item's bytes are sent: the next send may start.
    void refill(const UploadInfo &info);
    bool start(const QueueItem &item);
    std::shared_ptr<SendJob> makeJob(const UploadInfo &info, bool completesOnWorker) const;
    std::shared_ptr<SendJob> take(const QueueItem &item);
    // Gives back a job taken for the item, for its upload at the turn.
    void putBack(const QueueItem &item, const std::shared_ptr<SendJob> &job);
    void finish(SendJob &job);
    VStatus uploadNow(const UploadInfo &info, FilePtr &document);
    // The file still holds the bytes that were copied and sent.
    bool stillAsSent(const SendJob &job) const;
    // The same, with the file's stat already taken.
    bool holdsWhatWasSent(const SendJob &job, const FileStat &now) const;
    SinceSent sinceSent(const SendJob &job) const;

    SyncQueue &queue_;
    FetchWorkers &workers_;
    const int width_;
    const std::shared_ptr<FileUtils> files_;
    QHash<const LocalFile *, std::shared_ptr<SendJob>> jobs_;
    qint64 bytesAhead_ = 0;
    // The running item's index and, once its bytes are sent, its request.
    qsizetype running_ = 0;
    std::optional<UploadInfo> completing_;
};
