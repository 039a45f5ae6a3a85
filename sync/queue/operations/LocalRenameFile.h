#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Gives a local file the name and the folder its document has on the
// server: first the new name in its old folder, then the move.
class LocalRenameFile : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool renameInPlace(const FilePtr &record, const LocalFilePtr &local);
    bool moveInto(const FilePtr &record, const LocalFilePtr &local, const FolderPtr &destination,
                  const LocalFilePtr &destinationLocal);
    // The subject and the checks every target path goes through; false when
    // the step must stop.
    bool acceptsTarget(const QString &folderPath, const QString &target, const FilePtr &record,
                       const LocalFilePtr &local);
};
