#pragma once

#include "sync/queue/operations/QueueOperation.h"

#include <optional>

class OwnedFd;

// Creates on the server a folder that the user made inside a room folder,
// once it holds something.
class ServerCreateFolder : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    std::optional<QString> recordIntent(const QString &parentId, int parentType,
                                        const OwnedFd &held);
    void recordFolder(const FolderPtr &created, const FolderPtr &parent, const QString &parentId,
                      int parentType, const OwnedFd &held);
};
