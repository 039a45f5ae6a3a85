#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Renames and moves a local folder, with everything in it, as the server
// did: first the new name in its old place, then the move.
class LocalRenameFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool renameInPlace(const FolderPtr &folder, const LocalFilePtr &local);
    bool moveInto(const FolderPtr &folder, const LocalFilePtr &local, const FolderPtr &destination,
                  const LocalFilePtr &destinationLocal);
    // The subject and the checks every target path goes through; false when
    // the step must stop.
    bool acceptsTarget(const QString &folderPath, const QString &target, const LocalFilePtr &local);
};
