#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Local deletions of synced items, and folder moves the server would refuse
// or that leave the room, are never sent: the known record is forgotten so
// that the server's item counts as new there and comes back down.
class LocalDeletionRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    bool ignoreFolderDeletion();
    bool ignoreFolderMoves();
    bool ignoreFileDeletions();
};
