#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Renames and moves a local folder, with everything in it, as the server
// did: first the new name in its old place, then the move; in one step when
// the new name is taken in the old place.
class LocalRenameFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    // One step: the folder under the listed name inside parent.
    bool relocateInto(const LocalFilePtr &parent, const FolderPtr &folder,
                      const LocalFilePtr &local);
};
