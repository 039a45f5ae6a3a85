#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Gives a local file the name and the folder its document has on the
// server: first the new name in its old folder, then the move; in one step
// when the new name is taken in the old folder.
class LocalRenameFile : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    // One step: the file under the listed name inside parent.
    bool relocateInto(const LocalFilePtr &parent, const FilePtr &record, const LocalFilePtr &local);
};
