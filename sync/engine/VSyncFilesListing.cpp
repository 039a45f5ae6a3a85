// Bringing the engine's server content up to date.
#include "sync/engine/VSyncFiles.h"

#include "core/model/Room.h"
#include "sync/listing/AccountLister.h"

namespace {
// For this many seconds after a partial listing reports events unavailable, every call takes a
// full listing.
constexpr qint64 PartialUnavailableSeconds = 3600;
}

VStatus VSyncFiles::retrieveServerContent()
{
    const QString tag = QStringLiteral("VSyncFiles::retrieveServerContent");
    const bool partialRecentlyUnavailable =
        partialUnavailableSince_.isValid() &&
        partialUnavailableSince_.secsTo(QDateTime::currentDateTimeUtc()) <
            PartialUnavailableSeconds;
    // A full listing is taken when there is no server content yet, when its countdown is due, or
    // when partial events were unavailable within the last hour.
    if (!serverContent_ || SyncTimers::due(timers_.fullListingIn) || partialRecentlyUnavailable) {
        timers_.fullListingIn.storeRelease(SyncTimers::FullListingTicks);
        const VStatus status = fullListing();
        if (status.isOk()) {
            // An empty listing, or a first room whose revision is -1, zeroes the countdown so that
            // the next call lists fully again.
            if (!serverContent_ || serverContent_->rooms().isEmpty() ||
                serverContent_->rooms().first()->revision() == -1)
                timers_.fullListingIn.storeRelease(0);
        } else {
            log(QStringLiteral("%1 error: retrieving full server content").arg(tag));
            timers_.fullListingIn.storeRelease(0);
        }
        return status;
    }
    const VStatus status = partialListing();
    if (status.isOk())
        return status;
    if (status.code() == VStatus::EventsUnavailable) {
        timers_.fullListingIn.storeRelease(0);
        partialUnavailableSince_ = QDateTime::currentDateTimeUtc();
        // Recurses only once: with the timestamp just set, the next call takes the full-listing
        // branch.
        return retrieveServerContent();
    }
    if (!serverContent_)
        timers_.fullListingIn.storeRelease(0);
    log(QStringLiteral("%1 error: retrieving partial server content").arg(tag));
    return status;
}

VStatus VSyncFiles::fullListing()
{
    return lister_->fullListing(serverContent_);
}

VStatus VSyncFiles::partialListing()
{
    const VStatus status = lister_->doPartialListing(serverContent_);
    // Only a network error postpones the next sync by the retry delay; other failures are left to
    // the caller.
    if (status.code() == VStatus::NetworkError)
        timers_.syncIn.storeRelease(timers_.retryDelay());
    return status;
}
