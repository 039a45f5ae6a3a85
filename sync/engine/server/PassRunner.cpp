#include "sync/engine/server/PassRunner.h"

#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/IUserHandler.h"
#include "sync/engine/VSyncFiles.h"
#include "sync/engine/local/NameClash.h"
#include "sync/engine/report/ErrorReports.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/server/RoomsRefresh.h"
#include "sync/queue/SyncQueue.h"

#include <QQueue>

#include <algorithm>

namespace {
const QString PassTag = QStringLiteral("VSyncFiles::VSyncLaunch");
constexpr qint64 LogUploadSeconds = 6 * 3600;
constexpr qint64 LogTailBytes = 102400;
} // namespace

void PassRunner::run()
{
    VStatus passStatus;
    errors_.startPass();
    if (checkToken() && !engine_.isCancelled()) {
        engine_.emitRoomsInfo();
        if (SyncTimers::due(engine_.timers().roomsListingIn))
            roomsRefresh_.roomsListing();
        else
            contentPass(passStatus);
    }
    engine_.flushContent();
    if ((ErrorReports::isReportable(passStatus) || errors_.reported()) && !engine_.isCancelled())
        maybeUploadLog();
    engine_.clearCancelRequest();
}

void PassRunner::restart()
{
    executing_.storeRelease(0);
    firstPassPending_.storeRelease(1);
}

bool PassRunner::checkToken()
{
    const VStatus status = engine_.connection()->IsTokenValid();
    // A check within its interval is answered without asking the server, so
    // only its failures say anything about the way there.
    if (!status.isOk())
        engine_.notifier().noteServerStatus(status);
    switch (status.code()) {
    case VStatus::Ok:
        engine_.notifier().notify(SyncEventCode::TokenCheckPassed);
        return true;
    case VStatus::NetworkError:
        engine_.notifier().notify(SyncEventCode::TokenCheckFailed);
        break;
    case VStatus::ServerOverload:
        engine_.timers().raiseBackoff();
        engine_.notifier().notify(SyncEventCode::TokenCheckFailed);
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
void PassRunner::retryLater()
{
    SyncTimers &timers = engine_.timers();
    if (SyncTimers::due(timers.roomsListingIn))
        timers.roomsListingIn.storeRelease(timers.retryDelay());
}

void PassRunner::contentPass(VStatus &passStatus)
{
    std::unique_ptr<AccountContent> rooms = checkRefreshStatus();
    if (!rooms || engine_.isCancelled())
        return;
    SyncTimers &timers = engine_.timers();
    // The listing starts from the room list just looked at: the server is
    // asked for it once for both.
    passStatus = engine_.retrieveServerContent(std::move(rooms));
    if (passStatus.code() == VStatus::ServerOverload)
        timers.raiseBackoff();
    if (!passStatus.isOk()) {
        timers.syncIn.storeRelease(timers.retryDelay());
        return;
    }
    timers.resetBackoff();
    engine_.emitRoomsInfo();
    reportNameClashes();
    engine_.syncQueue().buildQueue();
    if (engine_.isCancelled())
        return;
    if (!engine_.syncQueue().isEmpty())
        executeQueue();
    scheduleTransferRetry();
    engine_.emitRoomsInfo();
    firstPassPending_.storeRelease(0);
    engine_.notifier().notify(SyncEventCode::PassFinished);
    engine_.checkPendingForwards();
}

// Transfers that failed for a reason that may pass are tried again after the
// transfer back-off, not at the next hourly pass.
void PassRunner::scheduleTransferRetry()
{
    SyncTimers &timers = engine_.timers();
    if (!engine_.syncQueue().transfersFailed()) {
        timers.resetTransferBackoff();
        return;
    }
    timers.syncIn.storeRelease(std::min(timers.syncIn.loadAcquire(), timers.transferRetryDelay()));
    log(QStringLiteral("%1 info: transfers failed, next pass in %2 s")
            .arg(PassTag, QString::number(timers.transferRetryDelay())));
    timers.raiseTransferBackoff();
}

// A room whose external service is still syncing on the server delays the
// next pass; this one goes on. The room list looked at, which the room check
// of the same tick may have fetched already; null when the rooms could not
// be fetched.
std::unique_ptr<AccountContent> PassRunner::checkRefreshStatus()
{
    SyncTimers &timers = engine_.timers();
    std::unique_ptr<AccountContent> rooms = engine_.takeCheckedRooms();
    if (!rooms) {
        VStatus status;
        rooms = RoomsRefresh::fetchRooms(*engine_.connection(), status);
        engine_.notifier().noteServerStatus(status);
        if (!rooms && status.code() == VStatus::ServerOverload)
            timers.raiseBackoff();
    }
    if (!rooms) {
        timers.syncIn.storeRelease(timers.retryDelay());
        log(QStringLiteral("%1 error: could not check refresh status, delaying").arg(PassTag));
        return rooms;
    }
    for (const RoomPtr &room : rooms->rooms()) {
        if (room->externalServiceSynchronizing()) {
            timers.syncIn.storeRelease(timers.retryDelay());
            log(QStringLiteral("%1 info: server syncing %2, delaying that room")
                    .arg(PassTag, Room::toString(room)));
            return rooms;
        }
    }
    engine_.notifier().notify(SyncEventCode::NoRoomSynchronizing);
    return rooms;
}

void PassRunner::executeQueue()
{
    engine_.notifier().notify(SyncEventCode::QueueStarted);
    executing_.storeRelease(1);
    engine_.syncQueue().execute();
    executing_.storeRelease(0);
    if (engine_.isCancelled())
        return;
    VStatus status;
    const std::unique_ptr<AccountContent> rooms =
        RoomsRefresh::fetchRooms(*engine_.connection(), status);
    if (rooms)
        engine_.notifier().announceQuota(*rooms, true);
}

// Each item left alone beside a clashing sibling is told once.
void PassRunner::reportNameClashes()
{
    const LocalFilePtr root = engine_.localRoot();
    if (!root)
        return;
    const NameClash clash(engine_.knownContent(), engine_.listedContent());
    QQueue<LocalFilePtr> folders;
    folders.enqueue(root);
    while (!folders.isEmpty() && !engine_.isCancelled()) {
        const LocalFilePtr folder = folders.dequeue();
        for (const LocalFilePtr &child : folder->children()) {
            if (clash.isLeftAlone(child)) {
                engine_.reportNameClash(child);
                continue;
            }
            if (child->isDir())
                folders.enqueue(child);
        }
    }
}

bool PassRunner::maybeUploadLog()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (lastLogUpload_.isValid() && now < lastLogUpload_.addSecs(LogUploadSeconds))
        return true;
    lastLogUpload_ = now;
    return engine_.connection()->uploadLog(LogTailBytes).isOk();
}

void PassRunner::log(const QString &line) const
{
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
