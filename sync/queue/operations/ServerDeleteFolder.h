#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Deletes on the server an empty known folder whose place a folder the user
// moved there took on disk (a file manager's "replace"), so that the moved
// folder can take its name. A folder that is not empty on the server, or
// that is back on disk, stays.
class ServerDeleteFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    void forget(const FolderPtr &listedFolder);
};
