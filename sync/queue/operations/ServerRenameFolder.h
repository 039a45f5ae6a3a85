#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Renames and moves on the server a known folder that the user renamed or
// moved locally: first the name, then the place.
class ServerRenameFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool renameOnServer(const FolderPtr &listedFolder, const LocalFilePtr &local);
    Outcome moveOnServer(const FolderPtr &listedFolder, const LocalFilePtr &local);
    void recordMove(const FolderPtr &listedFolder, const FolderPtr &destination,
                    const QString &destinationId, int destinationType);
    // The listed counterpart, or the known folder where the listing lacks it.
    FolderPtr serverView(const FolderPtr &listedFolder) const;
};
