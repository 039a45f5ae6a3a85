#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Deletes on the server an empty known folder whose place a folder the user
// moved there took on disk (a file manager's "replace"), so that the moved
// folder can take its name. A folder that is not empty on the server (what
// this computer does not show counts), that is back on disk, or that the
// server could not be asked about stays, and the move onto its name waits.
class ServerDeleteFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    Outcome keep(const VStatus &status, const QString &logLine);
    void forgetReplaced();
    void forget(const FolderPtr &listedFolder);
};
