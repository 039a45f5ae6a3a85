#include "sync/engine/server/ServerChecks.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/SyncTimers.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"

ServerChecks::~ServerChecks() = default;

void ServerChecks::checkRoomChanges()
{
    AccountContent *fetched = nullptr;
    const VStatus status = engine_.connection()->getRooms(fetched);
    std::unique_ptr<AccountContent> rooms(fetched);
    engine_.notifier().noteServerStatus(status);
    if (!rooms) {
        if (status.code() == VStatus::ServerOverload)
            timers_.raiseBackoff();
        return;
    }
    if (roomsChanged(*rooms)) {
        timers_.syncIn.storeRelease(0);
        checkedRooms_ = std::move(rooms);
    }
}

// A room the listing does not know yet also needs a full listing. A room
// the server lists in a form that cannot be read has not changed.
bool ServerChecks::roomsChanged(const AccountContent &rooms)
{
    AccountContent *listed = engine_.listedContent();
    if (!listed)
        return true;
    engine_.notifier().announceQuota(rooms, false);
    for (const RoomPtr &room : rooms.rooms()) {
        const RoomPtr known = listed->findRoom(room->id());
        if (!known) {
            timers_.fullListingIn.storeRelease(0);
            return true;
        }
        if (known->revision() != room->revision())
            return true;
    }
    for (const RoomPtr &room : listed->rooms()) {
        if (!rooms.findRoom(room->id()) && !rooms.isUnreadableRoom(room->id()))
            return true;
    }
    return false;
}

void ServerChecks::checkPendingForwards()
{
    if (pendingForwards_.isEmpty())
        return;
    AccountContent *listed = engine_.listedContent();
    for (auto it = pendingForwards_.begin(); it != pendingForwards_.end();) {
        if (engine_.isCancelled())
            return;
        const FilePtr file = it->toStrongRef();
        const FilePtr found = file && listed ? listed->findFile(file->documentId()) : FilePtr();
        const RoomPtr room = found ? found->room() : RoomPtr();
        if (!room || !engine_.connection()->isUploadInProgress(room->id(), found->documentId()))
            it = pendingForwards_.erase(it);
        else
            ++it;
    }
    engine_.notifier().notify(pendingForwards_.isEmpty() ? SyncEventCode::UploadsForwarded
                                                         : SyncEventCode::UploadsForwarding);
}
