#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Renames and moves on the server a known document whose local file the
// user renamed or moved: first the name, then the folder; no content is
// sent.
class ServerRenameFile : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool renameOnServer(const FilePtr &listedFile, const LocalFilePtr &local);
    bool moveOnServer(const FilePtr &listedFile, const LocalFilePtr &local);
    void recordMove(const FilePtr &listedFile, const FolderPtr &destination,
                    const QString &destinationId, int destinationType);
    // The listed counterpart, or the known record where the listing lacks it.
    FilePtr serverView(const FilePtr &listedFile) const;
};
