/*
 * Chooses between a full and a partial listing of the server's content and keeps the full-listing
 * countdown in step. A full listing runs when there is no content yet, when its countdown is due,
 * or within an hour after the server said its events were unavailable; otherwise a partial listing
 * runs, falling back to a full one on that answer.
 */
#include "sync/engine/server/ServerListing.h"

#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/Room.h"
#include "sync/engine/SyncTimers.h"
#include "sync/listing/AccountLister.h"

namespace {
constexpr qint64 PartialUnavailableSeconds = 3600;
const QString RetrieveTag = QStringLiteral("VSyncFiles::retrieveServerContent");
} // namespace

// For example, unavailable 3599 seconds ago still forces a full listing; 3600 seconds ago no
// longer does.
bool ServerListing::partialRecentlyUnavailable() const
{
    return partialUnavailableSince_.isValid() &&
           partialUnavailableSince_.secsTo(QDateTime::currentDateTimeUtc()) <
               PartialUnavailableSeconds;
}

VStatus ServerListing::retrieveServerContent(std::unique_ptr<AccountContent> roomList)
{
    const bool partialUnavailable = partialRecentlyUnavailable();
    if (!serverContent_ || SyncTimers::due(timers_.fullListingIn) || partialUnavailable)
        return scheduledFullListing(std::move(roomList));
    const VStatus status = partialListing(std::move(roomList));
    if (status.isOk())
        return status;
    // Recording the time makes the call below take the full branch; the room list was already
    // handed to the partial listing, so the full listing gets none.
    if (status.code() == VStatus::EventsUnavailable) {
        timers_.fullListingIn.storeRelease(0);
        partialUnavailableSince_ = QDateTime::currentDateTimeUtc();
        return retrieveServerContent();
    }
    // Without any content the next listing has to be a full one.
    if (!serverContent_)
        timers_.fullListingIn.storeRelease(0);
    log(QStringLiteral("%1 error: retrieving partial server content").arg(RetrieveTag));
    return status;
}

// A listing that is empty or not yet at a revision is retried at once.
VStatus ServerListing::scheduledFullListing(std::unique_ptr<AccountContent> roomList)
{
    // Set before listing so that a success waits the whole interval; a failure zeroes it below.
    timers_.fullListingIn.storeRelease(SyncTimers::FullListingTicks);
    const VStatus status = fullListing(std::move(roomList));
    if (!status.isOk()) {
        log(QStringLiteral("%1 error: retrieving full server content").arg(RetrieveTag));
        timers_.fullListingIn.storeRelease(0);
        return status;
    }
    // A first room still at revision -1 counts as not yet listed.
    if (!serverContent_ || serverContent_->rooms().isEmpty() ||
        serverContent_->rooms().first()->revision() == -1)
        timers_.fullListingIn.storeRelease(0);
    return status;
}

VStatus ServerListing::fullListing(std::unique_ptr<AccountContent> roomList)
{
    return lister_.fullListing(serverContent_, std::move(roomList));
}

VStatus ServerListing::partialListing(std::unique_ptr<AccountContent> roomList)
{
    const VStatus status = lister_.doPartialListing(serverContent_, std::move(roomList));
    // Only a network error delays the next pass here; other failures are left to the caller.
    if (status.code() == VStatus::NetworkError)
        timers_.syncIn.storeRelease(timers_.retryDelay());
    return status;
}

void ServerListing::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}
