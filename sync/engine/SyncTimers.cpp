/*
 * Counts each of the six countdowns down by one per tick and doubles the two back-off multipliers,
 * capped at MaxBackoff.
 */
#include "sync/engine/SyncTimers.h"

#include <algorithm>

void SyncTimers::tick()
{
    for (QAtomicInt *countdown :
         {&syncIn, &rescanIn, &fullListingIn, &roomCheckIn, &servicesIn, &roomsListingIn})
        countdown->fetchAndAddOrdered(-1);
}

void SyncTimers::raiseTransferBackoff()
{
    // From 32, doubling gives 64, which is clamped to 60; 60 doubled stays 60.
    transferBackoff = std::min(2 * transferBackoff, MaxBackoff);
}

void SyncTimers::raiseBackoff()
{
    backoff = std::min(2 * backoff, MaxBackoff);
}
