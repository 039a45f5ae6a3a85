/*
 * Drops new local folders whose enclosing folder, found again in the listed content, takes no
 * sub-folders. Without a listing, or when the enclosing folder has no listed twin, the folder
 * stays. apply always returns false.
 */
#include "sync/queue/conflicts/ReadOnlyFolderRules.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool ReadOnlyFolderRules::apply()
{
    AccountContent *listed = engine().listedContent();
    if (!listed)
        return false;
    // A copy, because matches are removed from the live list.
    const QList<LocalFilePtr> created = lists().foldersNewLocally;
    for (const LocalFilePtr &item : created) {
        const FolderPtr enclosing = enclosingFolder(item);
        const FolderPtr server = enclosing ? listed->findSameFolder(enclosing) : FolderPtr();
        if (server && !SyncQueue::acceptsSubFolders(server)) {
            log(QStringLiteral("%1 info: will not create folder in readonly tree: %2"),
                LocalFile::toString(item));
            lists().foldersNewLocally.removeAll(item);
        }
    }
    return false;
}
