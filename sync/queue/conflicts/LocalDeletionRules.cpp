#include "sync/queue/conflicts/LocalDeletionRules.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool LocalDeletionRules::apply()
{
    return ignoreFolderDeletion() || ignoreFolderMoves() || ignoreFileDeletions();
}

// One folder per call: forgetting it also forgets what lay below it, which
// the next collection must see before any other folder is looked at.
bool LocalDeletionRules::ignoreFolderDeletion()
{
    if (lists().foldersGoneLocally.isEmpty())
        return false;
    const FolderPtr folder = lists().foldersGoneLocally.first();
    if (const FolderPtr parent = folder->parentFolder())
        parent->removeFolder(folder);
    saveContent();
    log(QStringLiteral("%1 info: ignore folder deletion %2"), Folder::toString(folder));
    askRepeat();
    return true;
}

bool LocalDeletionRules::ignoreFolderMoves()
{
    const QList<FolderPtr> moved = lists().foldersMovedLocally;
    for (const FolderPtr &folder : moved) {
        const LocalFilePtr item = folder->localFile();
        if (!item)
            continue;
        if (!queue().canCreateOnServer(item)) {
            engine().removeFromTree(item);
            saveContent();
            log(QStringLiteral("%1 info: ignore folder move from readonly folder %2"),
                Folder::toString(folder));
            askRepeat();
            return true;
        }
        const LocalFilePtr parent = item->parent();
        const FolderPtr target = parent ? parent->folder() : FolderPtr();
        const RoomPtr targetRoom = target ? target->room() : RoomPtr();
        const RoomPtr room = folder->room();
        if (targetRoom && room && targetRoom->id() != room->id()) {
            if (const FolderPtr oldParent = folder->parentFolder())
                oldParent->removeFolder(folder);
            saveContent();
            log(QStringLiteral("%1 info: ignore folder move to another room %2"),
                Folder::toString(folder));
            askRepeat();
            return true;
        }
    }
    return false;
}

// All file deletions in one call: forgetting a file changes nothing else the
// collection would see differently.
bool LocalDeletionRules::ignoreFileDeletions()
{
    const QList<FilePtr> gone = lists().filesGoneLocally;
    for (const FilePtr &file : gone) {
        if (const FolderPtr folder = file->folder())
            folder->removeFile(file);
        saveContent();
        log(QStringLiteral("%1 info: ignore file deletion %2"), File::toString(file));
        askRepeat();
    }
    return repeatAsked();
}
