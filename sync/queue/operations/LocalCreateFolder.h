#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Makes on disk a folder that is new on the server and adds it to the known
// content.
class LocalCreateFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    Outcome cannotCreate(const FolderPtr &parent, const LocalFilePtr &parentLocal) const;
    FolderPtr recordFolder(const FolderPtr &parent) const;
    void placeFolder(const FolderPtr &folder, const LocalFilePtr &parentLocal,
                     const QString &target) const;
};
