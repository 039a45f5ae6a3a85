#include "sync/queue/conflicts/LocalDeletionRules.h"

#include "core/model/AccountContent.h"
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
    takeReplacedFolders();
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

// A folder renamed onto an empty one takes its place, as a file manager's
// "replace" does: the server's folder is moved there and the empty one goes
// instead of coming back. Only a folder that holds nothing on either side,
// and only for a move the server will be sent; anything else stays a
// deletion that is not carried.
void LocalDeletionRules::takeReplacedFolders()
{
    const QList<FolderPtr> gone = lists().foldersGoneLocally;
    for (const FolderPtr &folder : gone) {
        const FolderPtr replacement = movedOnto(folder);
        if (!replacement || !isEmptyOnBothSides(folder))
            continue;
        lists().foldersGoneLocally.removeOne(folder);
        lists().foldersReplacedLocally.append(folder);
        log(QStringLiteral("%1 info: folder %2 replaced by %3"), Folder::toString(folder),
            Folder::toString(replacement));
    }
}

FolderPtr LocalDeletionRules::movedOnto(const FolderPtr &folder) const
{
    for (const FolderPtr &moved : lists().foldersMovedLocally) {
        const LocalFilePtr item = moved->localFile();
        if (item && queue().matchesFolderLocation(folder, item) && isMoveSent(moved, item))
            return moved;
    }
    return FolderPtr();
}

bool LocalDeletionRules::isMoveSent(const FolderPtr &moved, const LocalFilePtr &item) const
{
    return queue().canCreateOnServer(item) && !movesToAnotherRoom(moved, item);
}

// The room is the one the folder lies in on disk: its new parent may be a
// folder made since the last sync, which has no record to ask yet.
bool LocalDeletionRules::movesToAnotherRoom(const FolderPtr &moved, const LocalFilePtr &item)
{
    const RoomPtr targetRoom = enclosingRoom(item->parent());
    const RoomPtr room = moved->room();
    return targetRoom && room && targetRoom->id() != room->id();
}

bool LocalDeletionRules::isEmptyOnBothSides(const FolderPtr &folder) const
{
    const auto empty = [](const FolderPtr &record) {
        return record->files().isEmpty() && record->subFolders().isEmpty();
    };
    AccountContent *listed = engine().listedContent();
    const FolderPtr listedFolder = listed ? listed->findFolder(folder->id()) : FolderPtr();
    return !folder->isRoot() && empty(folder) && listedFolder && empty(listedFolder);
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
        if (movesToAnotherRoom(folder, item)) {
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
        queue().noteDeletionIgnored(file);
        if (const FolderPtr folder = file->folder())
            folder->removeFile(file);
        saveContent();
        log(QStringLiteral("%1 info: ignore file deletion %2"), File::toString(file));
        askRepeat();
    }
    return repeatAsked();
}
