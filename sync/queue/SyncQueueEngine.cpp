// The queue's side of its partnership with the engine: every read of the
// engine's state and every call into it that is not an operation's own.
#include "sync/queue/SyncQueue.h"

#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/VSyncFiles.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"

SyncQueue::SyncQueue(VSyncFiles *owner)
    : owner_(owner)
    , logger_(owner->logger())
    , fileUtils_(FileUtils::create(owner->logger()))
{
    if (owner_->connection())
        owner_->connection()->setProgressCallback(this, &SyncQueue::onTransferProgress);
}

AccountContent &SyncQueue::knownContent() const
{
    return owner_->rootContent();
}

AccountContent *SyncQueue::listedContent() const
{
    return owner_->serverContent().get();
}

LocalFilePtr SyncQueue::localRoot() const
{
    return owner_->localRoot();
}

VNetworkConnection &SyncQueue::connection() const
{
    return *owner_->connection();
}

SyncNotifier &SyncQueue::notifier() const
{
    return owner_->notifier();
}

bool SyncQueue::stopRequested() const
{
    return owner_->isCancelled();
}

void SyncQueue::saveContent()
{
    owner_->saveContent();
}

void SyncQueue::setRoomIcons()
{
    for (const RoomPtr &room : knownContent().rooms())
        owner_->setRoomIcon(room, false);
}

void SyncQueue::sendProgress(bool download)
{
    const TransferProgress &progress = download ? downloadProgress_ : uploadProgress_;
    notifier().notify(download ? SyncEventCode::DownloadProgress : SyncEventCode::UploadProgress,
                      QString::number(progress.position()), QString::number(progress.total()));
}

// A context-menu upload is carried by three records of its own that belong
// to no tree: the file, the item the user chose, and the target room.
void SyncQueue::appendExternUploads()
{
    const auto pending = owner_->externFiles();
    for (const auto &request : pending) {
        QueueItem item(QueueItemKind::ServerExternCreateFile);
        item.localFile = LocalFile::create();
        item.localFile->setName(request.path);
        item.localFile->refresh();
        item.folder = Folder::create();
        item.folder->setName(request.name);
        item.room = Room::create();
        item.room->setName(request.roomName);
        queue_.append(item);
    }
}
