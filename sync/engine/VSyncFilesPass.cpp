// The pass and the periodic checks of the tick.
#include "sync/engine/VSyncFiles.h"

#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/IUserHandler.h"
#include "sync/queue/SyncQueue.h"

#include <QDir>
#include <QMutexLocker>

namespace {
const QString PassTag = QStringLiteral("VSyncFiles::VSyncLaunch");
// Countdown reload after a rooms listing; the failure paths below overwrite it with the retry
// delay.
constexpr int RoomsListingTicks = 86400;
// Logs are uploaded at most once every six hours.
constexpr qint64 LogUploadSeconds = 6 * 3600;
constexpr qint64 LogTailBytes = 102400;

// Takes ownership of getRooms' raw pointer. The result is null when nothing was fetched, and
// status carries the call's result.
std::unique_ptr<AccountContent> fetchRooms(VNetworkConnection &connection, VStatus &status)
{
    AccountContent *fetched = nullptr;
    status = connection.getRooms(fetched);
    return std::unique_ptr<AccountContent>(fetched);
}
} // namespace

void VSyncFiles::VSyncLaunch()
{
    VStatus passStatus;
    errorsReported_ = false;
    if (checkToken() && !isCancelled()) {
        emitRoomsInfo();
        // A due rooms listing takes this tick in place of the content pass, which then waits for a
        // later tick.
        if (SyncTimers::due(timers_.roomsListingIn))
            roomsListing();
        else
            contentPass(passStatus);
    }
    // Content is flushed even when the token check fails or the tick was cancelled.
    flushContent();
    if ((isReportableStatus(passStatus) || errorsReported_) && !isCancelled())
        maybeUploadLog();
    // Cleared at the end, so a cancel request covers only the launch it arrived in.
    cancelRequested_.storeRelease(0);
}

bool VSyncFiles::checkToken()
{
    const VStatus status = connection_->IsTokenValid();
    // Only Ok lets the tick go on. Overload also raises the backoff, and any code other than
    // network error or overload asks the user handler to reconnect without a token event.
    switch (status.code()) {
    case VStatus::Ok:
        notifier_.notify(SyncEventCode::TokenCheckPassed);
        return true;
    case VStatus::NetworkError:
        notifier_.notify(SyncEventCode::TokenCheckFailed);
        break;
    case VStatus::ServerOverload:
        timers_.raiseBackoff();
        notifier_.notify(SyncEventCode::TokenCheckFailed);
        break;
    default:
        if (userHandler_)
            userHandler_->reconnect();
        break;
    }
    retryLater();
    return false;
}

// After a failed token check the rooms listing waits for the retry delay;
// otherwise the next pass waits for its own countdowns.
void VSyncFiles::retryLater()
{
    // Only a due rooms listing is postponed; a countdown that is still running is left alone.
    if (SyncTimers::due(timers_.roomsListingIn))
        timers_.roomsListingIn.storeRelease(timers_.retryDelay());
}

// Asks the server to refresh rooms from their external services; the
// content pass a minute later brings what changed.
void VSyncFiles::roomsListing()
{
    // Reloaded first, so each failure path below can overwrite it with the retry delay.
    timers_.roomsListingIn.storeRelease(RoomsListingTicks);
    VStatus status;
    const std::unique_ptr<AccountContent> rooms = fetchRooms(*connection_, status);
    if (isCancelled())
        return;
    if (!rooms) {
        if (status.code() == VStatus::ServerOverload)
            timers_.raiseBackoff();
        timers_.roomsListingIn.storeRelease(timers_.retryDelay());
        return;
    }
    if (!rooms->rooms().isEmpty())
        notifier_.notify(manualRefresh_.loadAcquire() != 0 ? SyncEventCode::RoomsListedUserRefresh
                                                           : SyncEventCode::RoomsListed);
    announceQuota(*rooms, true);
    // On failure the manual flag and the requested rooms are kept, so the retry refreshes the same
    // rooms.
    if (!refreshRooms(*rooms))
        return;
    {
        QMutexLocker locker(&refreshMutex_);
        manualRefresh_.storeRelease(0);
        roomsToRefresh_.clear();
    }
    timers_.resetBackoff();
    timers_.syncIn.storeRelease(timers_.retryDelay());
}

bool VSyncFiles::refreshRooms(AccountContent &rooms)
{
    QList<RoomPtr> chosen;
    {
        QMutexLocker locker(&refreshMutex_);
        // With no requested paths, every listed room is refreshed. Otherwise each path is mapped
        // to its local item, that item's room and the room's id in the fresh listing, and any path
        // failing a step is skipped.
        if (roomsToRefresh_.isEmpty())
            chosen = rooms.rooms();
        for (const QString &path : std::as_const(roomsToRefresh_)) {
            const LocalFilePtr item = findLocalFile(QDir::fromNativeSeparators(path));
            const RoomPtr linked = item ? item->room() : RoomPtr();
            if (const RoomPtr room = linked ? rooms.findRoom(linked->id()) : RoomPtr())
                chosen.append(room);
        }
    }
    const bool manual = manualRefresh_.loadAcquire() != 0;
    for (const RoomPtr &room : std::as_const(chosen)) {
        const VStatus status = connection_->refreshRoom(room->id(), manual);
        // The first failure stops the loop and schedules the rooms listing again after the retry
        // delay.
        if (!status.isOk()) {
            if (status.code() == VStatus::ServerOverload)
                timers_.raiseBackoff();
            log(QStringLiteral("%1 error: couldn't refresh room %2")
                    .arg(PassTag, Room::toString(room)));
            timers_.roomsListingIn.storeRelease(timers_.retryDelay());
            return false;
        }
        if (isCancelled())
            return false;
    }
    return true;
}

void VSyncFiles::announceQuota(const AccountContent &rooms, bool withLimit)
{
    notifier_.notify(SyncEventCode::Quota, QString::number(rooms.quotaTransferred()),
                     QString::number(rooms.quotaAllowed()));
    // The limit event needs a positive allowance: 500 of 500 transferred raises it, while an
    // allowance of 0 never does.
    if (withLimit && rooms.quotaAllowed() > 0 && rooms.quotaTransferred() >= rooms.quotaAllowed())
        notifier_.notify(SyncEventCode::FileQuotaReached);
}

void VSyncFiles::contentPass(VStatus &passStatus)
{
    VStatus status;
    std::unique_ptr<AccountContent> rooms = fetchRooms(*connection_, status);
    if (!rooms) {
        if (status.code() == VStatus::ServerOverload)
            timers_.raiseBackoff();
        timers_.syncIn.storeRelease(timers_.retryDelay());
        log(QStringLiteral("%1 error: could not check refresh status, delaying").arg(PassTag));
        return;
    }
    bool delayed = false;
    // The first room whose external service is synchronizing pushes syncIn to the retry delay and
    // withholds NoRoomSynchronizing; the pass itself goes on.
    for (const RoomPtr &room : rooms->rooms()) {
        if (room->externalServiceSynchronizing()) {
            delayed = true;
            timers_.syncIn.storeRelease(timers_.retryDelay());
            log(QStringLiteral("%1 info: server syncing %2, delaying that room")
                    .arg(PassTag, Room::toString(room)));
            break;
        }
    }
    if (!delayed)
        notifier_.notify(SyncEventCode::NoRoomSynchronizing);
    // The rooms listing is released before the server listing starts.
    rooms.reset();
    if (isCancelled())
        return;
    passStatus = retrieveServerContent();
    if (passStatus.code() == VStatus::ServerOverload)
        timers_.raiseBackoff();
    if (!passStatus.isOk()) {
        timers_.syncIn.storeRelease(timers_.retryDelay());
        return;
    }
    timers_.resetBackoff();
    emitRoomsInfo();
    // Clashes are reported before the queue is built, and executing_ is raised only while the
    // queue runs.
    reportNameClashes();
    syncQueue_->buildQueue();
    if (isCancelled())
        return;
    if (!syncQueue_->isEmpty()) {
        notifier_.notify(SyncEventCode::QueueStarted);
        executing_.storeRelease(1);
        syncQueue_->execute();
        executing_.storeRelease(0);
        if (!isCancelled()) {
            // Rooms are fetched again after the queue has run, so the quota announced reflects its
            // transfers.
            rooms = fetchRooms(*connection_, status);
            if (rooms)
                announceQuota(*rooms, true);
        }
    }
    emitRoomsInfo();
    // Reached only by a pass that gets this far, so early returns leave the first pass pending.
    firstPassPending_.storeRelease(0);
    notifier_.notify(SyncEventCode::PassFinished);
    checkPendingForwards();
}

bool VSyncFiles::maybeUploadLog()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (lastLogUpload_.isValid() && now < lastLogUpload_.addSecs(LogUploadSeconds))
        return true;
    // Stamped before the upload, so a failed upload also waits six hours.
    lastLogUpload_ = now;
    return connection_->uploadLog(LogTailBytes).isOk();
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
    // A change means there is no listing yet, a room is new (which also forces a full listing), a
    // revision differs, or a known room is gone from the fresh list. Any of these makes the next
    // sync due at once.
    bool changed = !serverContent_;
    if (serverContent_) {
        announceQuota(*rooms, false);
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
    // Drops each entry whose file is gone, is not in the server content, has no room, or is no
    // longer uploading. A cancel returns without sending any event.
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
