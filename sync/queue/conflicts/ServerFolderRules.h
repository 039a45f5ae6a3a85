#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Folders new or moved on the server that meet a local folder or file at the
// same place, or that the user moved too: the server's folder takes the place
// and the local item gets a conflict name. A folder the user moved to the very
// name and place the server's took is no conflict, and neither is a new
// local folder that bears the id of the new server folder at its place: the
// server made it from this one before its record was saved. Nor is a folder
// the server moved out of a tree it removed and the user moved within that
// tree: the server's move takes it out. The first case ends the rules.
class ServerFolderRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    bool settleNewFolder(const FolderPtr &folder);
    bool takeBack(const FolderPtr &folder);
    bool settleMovedFolder(const FolderPtr &folder);
    bool movedWithinRemovedTree(const FolderPtr &known) const;
    // The first local item of items at the folder's place loses to it.
    bool settleAtPlace(const FolderPtr &folder, const QList<LocalFilePtr> &items,
                       const QString &format, int conflictKind);
    void settle(const QString &format, const QString &first, const QString &second,
                const LocalFilePtr &loser, int conflictKind);
    QList<LocalFilePtr> movedLocalItems() const;
};
