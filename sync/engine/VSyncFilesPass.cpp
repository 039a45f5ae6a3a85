// The pass and the periodic checks of the tick.
#include "sync/engine/VSyncFiles.h"

#include "core/model/File.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/SyncQueue.h"

// TODO(sync pass): the token check, the rooms listing, the room-list
// delay rule, the retry delays and the log upload complete this pass.
void VSyncFiles::VSyncLaunch()
{
    errorsReported_ = false;
    const VStatus status = retrieveServerContent();
    if (status.isOk() && !isCancelled()) {
        timers_.resetBackoff();
        emitRoomsInfo();
        syncQueue_->buildQueue();
        if (!isCancelled() && !syncQueue_->isEmpty()) {
            notifier_.notify(SyncEventCode::QueueStarted);
            executing_.storeRelease(1);
            syncQueue_->execute();
            executing_.storeRelease(0);
        }
        if (!isCancelled()) {
            emitRoomsInfo();
            firstPassPending_.storeRelease(0);
            notifier_.notify(SyncEventCode::PassFinished);
            checkPendingForwards();
        }
    }
    flushContent();
    cancelRequested_.storeRelease(0);
}

void VSyncFiles::checkRoomChanges()
{
    AccountContent *fetched = nullptr;
    const VStatus status = connection_->getRooms(fetched);
    std::unique_ptr<AccountContent> rooms(fetched);
    if (!rooms) {
        if (status.code() == VStatus::ServerOverload)
            timers_.raiseBackoff();
        return;
    }
    bool changed = !serverContent_;
    if (serverContent_) {
        notifier_.notify(SyncEventCode::Quota, QString::number(rooms->quotaTransferred()),
                         QString::number(rooms->quotaAllowed()));
        for (const RoomPtr &room : rooms->rooms()) {
            const RoomPtr known = serverContent_->findRoom(room->id());
            if (!known) {
                changed = true;
                timers_.fullListingIn.storeRelease(0);
                break;
            }
            if (known->revision() != room->revision()) {
                changed = true;
                break;
            }
        }
        for (const RoomPtr &room : serverContent_->rooms()) {
            if (changed)
                break;
            if (!rooms->findRoom(room->id()))
                changed = true;
        }
    }
    if (changed)
        timers_.syncIn.storeRelease(0);
}

void VSyncFiles::checkPendingForwards()
{
    if (pendingForwards_.isEmpty())
        return;
    for (auto it = pendingForwards_.begin(); it != pendingForwards_.end();) {
        if (isCancelled())
            return;
        const FilePtr file = it->toStrongRef();
        const FilePtr listed =
            file && serverContent_ ? serverContent_->findFile(file->documentId()) : FilePtr();
        const RoomPtr room = listed ? listed->room() : RoomPtr();
        if (!room || !connection_->isUploadInProgress(room->id(), listed->documentId()))
            it = pendingForwards_.erase(it);
        else
            ++it;
    }
    notifier_.notify(pendingForwards_.isEmpty() ? SyncEventCode::UploadsForwarded
                                                : SyncEventCode::UploadsForwarding);
}
