/*
 * Holds one FolderPlaces per room id; take feeds a lister's events into them and creates places
 * for a room not yet kept.
 */
#include "sync/listing/KeptPlaces.h"

const FolderPlaces *KeptPlaces::find(const QString &roomId) const
{
    const auto it = rooms_.constFind(roomId);
    return it == rooms_.cend() ? nullptr : &it.value();
}

void KeptPlaces::keep(const QString &roomId, const FolderPlaces &places)
{
    rooms_.insert(roomId, places);
}

void KeptPlaces::forget(const QString &roomId)
{
    rooms_.remove(roomId);
}

void KeptPlaces::take(const QString &roomId, qint64 from, qint64 lastRead,
                      const ServerEventList &events)
{
    auto it = rooms_.find(roomId);
    // New places start at from, so the events given always follow on and are taken.
    if (it == rooms_.end())
        it = rooms_.insert(roomId, FolderPlaces(from));
    it->take(from, lastRead, events);
}
