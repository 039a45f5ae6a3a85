#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Has the server copy a known document to the place of a local file that
// holds the same bytes (a copy, or the document's own file moved into
// another room), so that the content is not sent again.
class ServerCopyFile : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool holdsListedBytes() const;
    std::optional<QString> recordCopyIntent(const QString &destinationId,
                                            int destinationType) const;
    bool holdsSourceBytes(const File &copy) const;
    // False when the copy keeps the server's name for it.
    bool nameCopy(const FilePtr &copy, const RoomPtr &room, const QString &path);
    FilePtr newRecord(const FilePtr &copy, bool named) const;
    void recordCopy(const FilePtr &copy, const FolderPtr &destination,
                    const FolderPtr &listedDestination, bool named);
};
