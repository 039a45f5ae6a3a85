#pragma once

#include "sync/listing/FolderPlaces.h"

#include <QHash>
#include <QString>

// The folder places of each room, kept while the engine runs. The lister
// hands them the events its partial listings read, so that a look into a
// room's journal starts where the lister stands, not at the journal's start.
class KeptPlaces
{
public:
    // The room's places; null when none are kept.
    const FolderPlaces *find(const QString &roomId) const;
    void keep(const QString &roomId, const FolderPlaces &places);
    void forget(const QString &roomId);
    // Events read from the room's journal from the revision from on, up to
    // lastRead. Places kept from before a gap stay as they are: the next look
    // reads what lies between.
    void take(const QString &roomId, qint64 from, qint64 lastRead, const ServerEventList &events);

private:
    QHash<QString, FolderPlaces> rooms_;
};
