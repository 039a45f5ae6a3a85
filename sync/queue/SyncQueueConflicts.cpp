#include "sync/queue/SyncQueue.h"

#include "core/model/File.h"

// The rules that settle changes made on both sides come with their own
// files; of them only the one for documents without content is here yet.
void SyncQueue::handleQueueConflicts(bool &repeat)
{
    repeat = false;
    dropDocumentsWithoutContent();
}

// A document whose revision has no content to download is never fetched.
void SyncQueue::dropDocumentsWithoutContent()
{
    lists_.filesNewOnServer.removeIf(
        [](const FilePtr &file) { return (file->flags() & FileFlags::Downloadable) == 0; });
}
