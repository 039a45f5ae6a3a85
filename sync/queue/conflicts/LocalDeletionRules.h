#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Local deletions of synced items, and folder moves the server would refuse
// or that leave the room, are never sent: the known record is forgotten so
// that the server's item counts as new there and comes back down. An empty
// folder that a moved folder replaced on disk goes on the server instead.
class LocalDeletionRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    bool ignoreFolderDeletion();
    void takeReplacedFolders();
    FolderPtr movedOnto(const FolderPtr &folder) const;
    bool isMoveSent(const FolderPtr &moved, const LocalFilePtr &item) const;
    static bool movesToAnotherRoom(const FolderPtr &moved, const LocalFilePtr &item);
    bool isEmptyOnBothSides(const FolderPtr &folder) const;
    bool ignoreFolderMoves();
    bool ignoreFileDeletions();
};
