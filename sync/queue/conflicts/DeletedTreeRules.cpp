#include "sync/queue/conflicts/DeletedTreeRules.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/SyncQueue.h"

namespace {

bool liesBelow(const LocalFilePtr &item, const LocalFilePtr &tree)
{
    return item && tree && item->isDescendantOf(tree);
}

LocalFilePtr localItemOf(const FilePtr &file)
{
    return file ? file->localFile() : LocalFilePtr();
}

} // namespace

bool DeletedTreeRules::apply()
{
    QList<FolderPtr> trees = lists().foldersGoneOnServer;
    for (const RoomPtr &room : std::as_const(lists().roomsGoneOnServer))
        trees.append(room->rootFolder());
    for (const FolderPtr &tree : std::as_const(trees)) {
        if (tree)
            dropChangesInside(tree);
    }
    return false;
}

void DeletedTreeRules::dropChangesInside(const FolderPtr &tree)
{
    const LocalFilePtr local = tree->localFile();
    dropChangedFiles(tree, local);
    dropNewFiles(local);
    dropCopies(tree, local);
    dropNewFolders(local);
    dropMovedFolders(tree, local);
    dropMovedFiles(tree, local);
}

void DeletedTreeRules::dropChangedFiles(const FolderPtr &tree, const LocalFilePtr &local)
{
    const QList<FilePtr> changed = lists().filesChangedLocally;
    for (const FilePtr &file : changed) {
        const FolderPtr folder = file->folder();
        const bool inTree = folder && (folder == tree || folder->isDescendantOf(tree));
        if (!inTree && !liesBelow(localItemOf(file), local))
            continue;
        // A changed file the user moved into the tree goes with the tree; the
        // server's version comes back down at its old place.
        if (!inTree && folder)
            folder->removeFile(file);
        lists().filesChangedLocally.removeAll(file);
        log(QStringLiteral("%1 conflict: deltree/mod %2"), File::toString(file));
    }
}

void DeletedTreeRules::dropNewFiles(const LocalFilePtr &local)
{
    dropItemsBelow(lists().filesNewLocally, local,
                   QStringLiteral("%1 conflict: deltree/new file %2"));
}

void DeletedTreeRules::dropItemsBelow(QList<LocalFilePtr> &list, const LocalFilePtr &local,
                                      const QString &format)
{
    const QList<LocalFilePtr> items = list;
    for (const LocalFilePtr &item : items) {
        if (!liesBelow(item, local))
            continue;
        list.removeAll(item);
        log(format, LocalFile::toString(item));
    }
}

void DeletedTreeRules::dropCopies(const FolderPtr &tree, const LocalFilePtr &local)
{
    auto &copies = lists().copiesMadeLocally;
    for (auto entry = copies.begin(); entry != copies.end();) {
        if (liesBelow(entry->copy, local) ||
            (entry->source && entry->source->isDescendantOf(tree))) {
            log(QStringLiteral("%1 conflict: deltree/copy file %2"),
                LocalFile::toString(entry->copy));
            entry = copies.erase(entry);
        } else {
            ++entry;
        }
    }
}

void DeletedTreeRules::dropNewFolders(const LocalFilePtr &local)
{
    dropItemsBelow(lists().foldersNewLocally, local,
                   QStringLiteral("%1 conflict: deltree/new folder %2"));
}

void DeletedTreeRules::dropMovedFolders(const FolderPtr &tree, const LocalFilePtr &local)
{
    const QList<FolderPtr> moved = lists().foldersMovedLocally;
    for (const FolderPtr &folder : moved) {
        if (folder == tree) {
            lists().foldersMovedLocally.removeAll(folder);
            log(QStringLiteral("%1 conflict: del/move folder %2"), Folder::toString(folder));
        } else if (folder->isDescendantOf(tree) || liesBelow(folder->localFile(), local)) {
            lists().foldersMovedLocally.removeAll(folder);
            log(QStringLiteral("%1 conflict: deltree/move %2"), Folder::toString(folder));
        }
    }
}

void DeletedTreeRules::dropMovedFiles(const FolderPtr &tree, const LocalFilePtr &local)
{
    const QList<FilePtr> moved = lists().filesMovedLocally;
    for (const FilePtr &file : moved) {
        const FolderPtr folder = file->folder();
        if ((folder && folder->isDescendantOf(tree)) || liesBelow(localItemOf(file), local)) {
            lists().filesMovedLocally.removeAll(file);
            log(QStringLiteral("%1 conflict: deltree/move %2"), File::toString(file));
        }
    }
}
