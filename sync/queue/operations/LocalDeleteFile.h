#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Moves the local file of a document gone from the server to the trash and
// forgets the document.
class LocalDeleteFile : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    bool trashFile(const LocalFilePtr &local);
};
