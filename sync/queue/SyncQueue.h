#pragma once

#include "core/model/ModelTypes.h"

class VSyncFiles;

// The operation queue of one account's engine: built once per content pass
// from the known content, the listed content and the local tree, then
// executed in order. The engine constructs it in its own constructor and
// owns it.
//
// TODO(sync queue): the build, the nineteen operations and the progress
// records; until then the queue stays empty.
class SyncQueue
{
public:
    explicit SyncQueue(VSyncFiles *owner);
    SyncQueue(const SyncQueue &) = delete;
    SyncQueue &operator=(const SyncQueue &) = delete;

    void buildQueue();
    bool isEmpty() const;
    void execute();
    // Erases the first queued upload of this local item, if any.
    void removeQueuedUpload(const LocalFilePtr &item);

private:
    VSyncFiles *owner_;
};
