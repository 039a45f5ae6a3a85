#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"
#include "net/api/UploadInfo.h"
#include "sync/queue/QueueItem.h"

#include <QHash>

#include <memory>
#include <optional>

class FetchWorkers;
class FileUtils;
class LocalFile;
class SyncQueue;
struct SendJob;

// New local files sent ahead of their turn while the queue runs. Only the
// bytes move early: a worker copies the file, asks the service for an upload
// policy and sends the copy to S3, and none of that adds anything the service
// lists or announces. The operation itself still runs at the item's turn, in
// queue order: it completes the upload, which creates the document, records
// the file, saves the content file and sends its events, as a run one at a
// time does. What was sent is used only while the file is still what was
// copied; otherwise the item uploads at its turn as it would alone. Early go
// only uploads of new files in one request that follow the running item
// without a break, at most width of them, each to a server place of its own;
// any other operation waits for its turn. Once the running item's bytes are
// sent, one more starts while it completes: at most width copies are ever on
// their way to S3, and with a width of one the next file goes while the last
// one is completed and recorded.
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
    std::shared_ptr<SendJob> take(const QueueItem &item);
    void finish(SendJob &job);
    VStatus uploadNow(const UploadInfo &info, FilePtr &document);
    // The file still holds the bytes that were copied and sent.
    bool stillAsSent(const SendJob &job) const;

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
