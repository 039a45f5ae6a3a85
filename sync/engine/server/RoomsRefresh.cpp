/*
 * Runs the rooms listing and the user's refresh requests. requestAll and requestRoom record the
 * wish under refreshMutex_ and zero the listing countdown. roomsListing fetches the room list,
 * announces it and its quota, then asks the server to refresh each chosen room. manualRefresh_ and
 * roomsToRefresh_ stay set until every chosen room was refreshed, so a retried listing repeats the
 * user's request, and they are cleared under the same mutex chooseRooms reads them with.
 */
#include "sync/engine/server/RoomsRefresh.h"

#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/SyncTimers.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"

#include <QDir>
#include <QMutexLocker>

namespace {
const QString PassTag = QStringLiteral("VSyncFiles::VSyncLaunch");
constexpr int RoomsListingTicks = 86400;
} // namespace

// Takes ownership of whatever getRooms allocated; null when it left the pointer null.
std::unique_ptr<AccountContent> RoomsRefresh::fetchRooms(VNetworkConnection &connection,
                                                         VStatus &status)
{
    AccountContent *fetched = nullptr;
    status = connection.getRooms(fetched);
    return std::unique_ptr<AccountContent>(fetched);
}

// The list is taken under the lock the listing reads it with (the listing
// runs on the worker thread); the tick is asked for once the list is there.
void RoomsRefresh::requestAll()
{
    {
        QMutexLocker locker(&refreshMutex_);
        manualRefresh_.storeRelease(1);
        // An empty list means every room, so a refresh of all drops any rooms picked before.
        roomsToRefresh_.clear();
    }
    timers_.roomsListingIn.storeRelease(0);
}

void RoomsRefresh::requestRoom(const QString &path)
{
    {
        QMutexLocker locker(&refreshMutex_);
        manualRefresh_.storeRelease(1);
        roomsToRefresh_.append(path);
    }
    timers_.roomsListingIn.storeRelease(0);
}

void RoomsRefresh::roomsListing()
{
    // Set before fetching so that a listing that succeeds, or is cancelled, waits a full day;
    // failures below replace it with the retry delay.
    timers_.roomsListingIn.storeRelease(RoomsListingTicks);
    VStatus status;
    const std::unique_ptr<AccountContent> rooms = fetchRooms(*engine_.connection(), status);
    engine_.notifier().noteServerStatus(status);
    if (engine_.isCancelled())
        return;
    if (!rooms) {
        if (status.code() == VStatus::ServerOverload)
            timers_.raiseBackoff();
        timers_.roomsListingIn.storeRelease(timers_.retryDelay());
        return;
    }
    // The event is only sent when the server lists at least one room, telling a user's refresh
    // apart from the scheduled one.
    if (!rooms->rooms().isEmpty())
        engine_.notifier().notify(manualRefresh_.loadAcquire() != 0
                                      ? SyncEventCode::RoomsListedUserRefresh
                                      : SyncEventCode::RoomsListed);
    engine_.notifier().announceQuota(*rooms, true);
    // On failure the manual flag and picked paths are kept for the retry.
    if (!refreshRooms(*rooms))
        return;
    {
        QMutexLocker locker(&refreshMutex_);
        manualRefresh_.storeRelease(0);
        roomsToRefresh_.clear();
    }
    timers_.resetBackoff();
    // The content pass follows after the retry delay, giving the server time to bring in what
    // changed.
    timers_.syncIn.storeRelease(timers_.retryDelay());
}

// Every listed room, or the listed ones among those the user picked.
QList<RoomPtr> RoomsRefresh::chooseRooms(AccountContent &rooms)
{
    QList<RoomPtr> chosen;
    QMutexLocker locker(&refreshMutex_);
    // Paths whose local item is gone, has no room, or whose room the server no longer lists are
    // skipped, so a request naming only such paths refreshes nothing.
    if (roomsToRefresh_.isEmpty())
        chosen = rooms.rooms();
    for (const QString &path : std::as_const(roomsToRefresh_)) {
        const LocalFilePtr item = engine_.findLocalFile(QDir::fromNativeSeparators(path));
        const RoomPtr linked = item ? item->room() : RoomPtr();
        if (const RoomPtr room = linked ? rooms.findRoom(linked->id()) : RoomPtr())
            chosen.append(room);
    }
    return chosen;
}

bool RoomsRefresh::refreshRooms(AccountContent &rooms)
{
    const QList<RoomPtr> chosen = chooseRooms(rooms);
    // Read once for the whole loop and passed to the server with each room.
    const bool manual = manualRefresh_.loadAcquire() != 0;
    for (const RoomPtr &room : std::as_const(chosen)) {
        const VStatus status = engine_.connection()->refreshRoom(room->id(), manual);
        if (!status.isOk()) {
            if (status.code() == VStatus::ServerOverload)
                timers_.raiseBackoff();
            log(QStringLiteral("%1 error: couldn't refresh room %2")
                    .arg(PassTag, Room::toString(room)));
            // Stops at the first failure; rooms refreshed before it are asked again when the
            // listing is retried.
            timers_.roomsListingIn.storeRelease(timers_.retryDelay());
            return false;
        }
        // A cancel also reports failure, so the user's request is kept.
        if (engine_.isCancelled())
            return false;
    }
    return true;
}

void RoomsRefresh::log(const QString &line) const
{
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
