/*
 * Walks a folder tree breadth-first through a queue, letting the step each visit returns steer the
 * walk.
 */
#include "sync/listing/FolderWalk.h"

#include "core/model/Folder.h"

#include <QQueue>

void walkFolders(const FolderPtr &root, const std::function<WalkStep(const FolderPtr &)> &visit)
{
    QQueue<FolderPtr> queue;
    queue.enqueue(root);
    while (!queue.isEmpty()) {
        const FolderPtr folder = queue.dequeue();
        const WalkStep step = visit(folder);
        // Stop returns at once, so folders still queued are never visited.
        if (step == WalkStep::Stop)
            return;
        if (step == WalkStep::Descend) {
            for (const FolderPtr &sub : folder->subFolders())
                queue.enqueue(sub);
        }
    }
}
