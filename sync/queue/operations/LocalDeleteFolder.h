#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Moves the local folder of a folder gone from the server to the trash and
// forgets it with everything below it.
class LocalDeleteFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool trashFolder(const FolderPtr &folder, const LocalFilePtr &local);
};
