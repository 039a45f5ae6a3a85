#include "sync/queue/conflicts/ServerFolderRules.h"

#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool ServerFolderRules::apply()
{
    const QList<FolderPtr> created = lists().foldersNewOnServer;
    for (const FolderPtr &folder : created) {
        if (settleNewFolder(folder))
            return true;
    }
    const QList<FolderPtr> moved = lists().foldersMovedOnServer;
    for (const FolderPtr &folder : moved) {
        if (settleMovedFolder(folder))
            return true;
    }
    return false;
}

// A new local file where the server made a folder is in the folder's way as
// much as a new local folder: the server's folder wins either way.
bool ServerFolderRules::settleNewFolder(const FolderPtr &folder)
{
    return takeBack(folder) ||
           settleAtPlace(folder, lists().foldersNewLocally + newFilesAndCopies(),
                         QStringLiteral("%1 conflict: new-new folder %2 %3"), 0) ||
           settleAtPlace(folder, movedLocalItems(),
                         QStringLiteral("%1 conflict: new-moveto folder %2 %3"), 3);
}

// The local folder is recorded as the server's, and its files then meet
// the folder's documents one by one. So is an empty folder without an id at
// the folder's very name: one this program made for it, stopped before it
// could give the folder its id, or one the user made, which holds nothing
// to set aside.
bool ServerFolderRules::takeBack(const FolderPtr &folder)
{
    for (const LocalFilePtr &item : std::as_const(lists().foldersNewLocally)) {
        if (item->name() != folder->name() || !queue().matchesFolderLocation(folder, item))
            continue;
        const QString borne = readAlternateStream(item->fullPath(), StreamName::FolderId);
        if (borne != folder->id() && !(borne.isEmpty() && item->children().isEmpty()))
            continue;
        log(QStringLiteral("%1 info: folder %2 taken back at %3"), Folder::toString(folder),
            LocalFile::toString(item));
        askRepeat();
        if (borne.isEmpty())
            writeAlternateStream(item->fullPath(), StreamName::FolderId, folder->id());
        const FolderPtr known = Folder::create();
        known->setId(folder->id());
        known->setName(folder->name());
        item->parent()->folder()->addFolder(known);
        item->setFolder(known);
        takeBackFolders(item, folder, known);
        saveContent();
        return true;
    }
    return false;
}

bool ServerFolderRules::settleMovedFolder(const FolderPtr &folder)
{
    const FolderPtr known = engine().knownContent().findFolder(folder->id());
    if (known && lists().foldersMovedLocally.contains(known)) {
        if (settleIfAlike(folder, known))
            return true;
        settle(QStringLiteral("%1 conflict: move-move folder %2 %3"), Folder::toString(folder),
               Folder::toString(known), known->localFile(), 1);
        return true;
    }
    // A new local file at the folder's new place is in its way as much as
    // a new local folder, also one kept for the user's edit of a document
    // the server removed.
    return settleAtPlace(folder, lists().foldersNewLocally + newFilesAndCopies(),
                         QStringLiteral("%1 conflict: moveto-new folder %2 %3"), 4) ||
           settleAtPlace(folder, movedLocalItems(),
                         QStringLiteral("%1 conflict: moveto-moveto folder %2 %3"), 2);
}

bool ServerFolderRules::settleAtPlace(const FolderPtr &folder, const QList<LocalFilePtr> &items,
                                      const QString &format, int conflictKind)
{
    for (const LocalFilePtr &item : items) {
        if (!queue().matchesFolderLocation(folder, item))
            continue;
        if (!keepClashingItem(item, folder->name())) {
            settle(format, Folder::toString(folder), LocalFile::toString(item), item, conflictKind);
        }
        return true;
    }
    return false;
}

void ServerFolderRules::settle(const QString &format, const QString &first, const QString &second,
                               const LocalFilePtr &loser, int conflictKind)
{
    log(format, first, second);
    askRepeat();
    queue().renameLocalAsConflict(loser, conflictKind);
}

// The folders the user moved, then the files: a file moved to the server
// folder's place is in its way as much as a folder.
QList<LocalFilePtr> ServerFolderRules::movedLocalItems() const
{
    QList<LocalFilePtr> items;
    for (const FolderPtr &folder : std::as_const(lists().foldersMovedLocally)) {
        if (const LocalFilePtr item = folder->localFile())
            items.append(item);
    }
    for (const FilePtr &file : std::as_const(lists().filesMovedLocally)) {
        if (const LocalFilePtr item = file->localFile())
            items.append(item);
    }
    return items;
}
