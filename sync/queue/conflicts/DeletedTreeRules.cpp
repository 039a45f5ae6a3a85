/*
 * Clears the change lists of local work that lies inside a folder or room the server removed. Each
 * tree is checked against the known record and the local folder together. An item whose record the
 * server still lists elsewhere has been moved out and keeps its changes. An item the user moved in
 * from outside has its known record forgotten, and a repeat is asked. The content is saved once at
 * the end. The static liesInRemovedTree checks let other groups ask the same question.
 */
#include "sync/queue/conflicts/DeletedTreeRules.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

#include <algorithm>

namespace {

// A null item or tree gives false, so a tree without a local folder contains nothing.
bool liesBelow(const LocalFilePtr &item, const LocalFilePtr &tree)
{
    return item && tree && item->isDescendantOf(tree);
}

LocalFilePtr localItemOf(const FilePtr &file)
{
    return file ? file->localFile() : LocalFilePtr();
}

// Unlike liesBelow, the tree itself also counts.
bool isTreeOrBelow(const FolderPtr &folder, const FolderPtr &tree)
{
    return folder && tree && (folder == tree || folder->isDescendantOf(tree));
}

// A removed room counts through its root folder. Null entries are dropped so that callers can read
// each tree's localFile without a check.
QList<FolderPtr> removedTrees(const ChangeLists &lists)
{
    QList<FolderPtr> trees = lists.foldersGoneOnServer;
    for (const RoomPtr &room : std::as_const(lists.roomsGoneOnServer))
        trees.append(room->rootFolder());
    trees.removeAll(FolderPtr());
    return trees;
}

} // namespace

// forgotten_ collects over all trees so the content is saved once. Dropping list entries alone
// returns false, and later groups run on the trimmed lists.
bool DeletedTreeRules::apply()
{
    for (const FolderPtr &folder : removedTrees(lists()))
        dropChangesInside(Tree{folder, folder->localFile()});
    if (forgotten_)
        saveContent();
    return forgotten_;
}

bool DeletedTreeRules::liesInRemovedTree(const ChangeLists &lists, const FolderPtr &folder)
{
    const QList<FolderPtr> trees = removedTrees(lists);
    return std::any_of(trees.cbegin(), trees.cend(),
                       [&folder](const FolderPtr &tree) { return isTreeOrBelow(folder, tree); });
}

bool DeletedTreeRules::liesInRemovedTree(const ChangeLists &lists, const LocalFilePtr &item)
{
    const QList<FolderPtr> trees = removedTrees(lists);
    return std::any_of(trees.cbegin(), trees.cend(), [&item](const FolderPtr &tree) {
        return liesBelow(item, tree->localFile());
    });
}

void DeletedTreeRules::dropChangesInside(const Tree &tree)
{
    dropChangedFiles(tree);
    dropNewFiles(tree);
    dropCopies(tree);
    dropNewFolders(tree);
    dropMovedFolders(tree);
    dropMovedFiles(tree);
}

bool DeletedTreeRules::isListed(const FilePtr &file) const
{
    AccountContent *listed = engine().listedContent();
    return listed && file && listed->findFile(file->documentId());
}

// The file record is asked first and found by document id. Otherwise the folder record is asked
// and found by folder id. For example, a file whose record lies in removed folder A but whose
// document id is still listed was moved out by the server before A went.
bool DeletedTreeRules::movedOutByServer(const Tree &tree, const LocalFilePtr &item) const
{
    if (const FilePtr file = item->file(); file && file->isDescendantOf(tree.folder))
        return isListed(file);
    AccountContent *listed = engine().listedContent();
    const FolderPtr folder = item->folder();
    return listed && folder && folder->isDescendantOf(tree.folder) &&
           listed->findFolder(folder->id());
}

bool DeletedTreeRules::goesWithTree(const Tree &tree, const LocalFilePtr &item) const
{
    if (!liesBelow(item, tree.local))
        return false;
    // Walks from the item up to the tree's local folder. For /A/B/f in tree A it checks f, then B,
    // and stops if the server listed either elsewhere.
    for (LocalFilePtr up = item; up && up != tree.local; up = up->parent()) {
        if (movedOutByServer(tree, up))
            return false;
    }
    return true;
}

bool DeletedTreeRules::placeGoesWithTree(const Tree &tree, const LocalFilePtr &item) const
{
    // Only the parent is tested, so an item the server itself moved out still counts when its
    // place on disk goes.
    const LocalFilePtr parent = item ? item->parent() : LocalFilePtr();
    return parent && (parent == tree.local || goesWithTree(tree, parent));
}

// No save here: apply saves once when forgotten_ is set.
void DeletedTreeRules::forgetFile(const FilePtr &file)
{
    if (const FolderPtr folder = file->folder())
        folder->removeFile(file);
    forgotten_ = true;
    askRepeat();
}

void DeletedTreeRules::forgetFolder(const LocalFilePtr &item)
{
    engine().removeFromTree(item);
    forgotten_ = true;
    askRepeat();
}

// An edit of a file the server moved out of the tree before removing it
// follows the file to its new place and goes up there.
void DeletedTreeRules::dropChangedFiles(const Tree &tree)
{
    // The list is copied because entries are removed while looping.
    const QList<FilePtr> changed = lists().filesChangedLocally;
    for (const FilePtr &file : changed) {
        // A record inside the tree that is still listed keeps its edit. One that is no longer
        // listed is dropped. A record outside whose local file goes with the tree was moved in by
        // the user: it is forgotten, then dropped.
        if (file->isDescendantOf(tree.folder)) {
            if (isListed(file))
                continue;
        } else if (goesWithTree(tree, localItemOf(file))) {
            forgetFile(file);
        } else {
            continue;
        }
        lists().filesChangedLocally.removeAll(file);
        log(QStringLiteral("%1 conflict: deltree/mod %2"), File::toString(file));
    }
}

void DeletedTreeRules::dropNewFiles(const Tree &tree)
{
    dropItemsBelow(lists().filesNewLocally, tree,
                   QStringLiteral("%1 conflict: deltree/new file %2"));
}

void DeletedTreeRules::dropItemsBelow(QList<LocalFilePtr> &list, const Tree &tree,
                                      const QString &format)
{
    const QList<LocalFilePtr> items = list;
    for (const LocalFilePtr &item : items) {
        if (!goesWithTree(tree, item))
            continue;
        list.removeAll(item);
        log(format, LocalFile::toString(item));
    }
}

// The document's own file moved into the tree from another room is no copy
// to make: the document stays where the server keeps it.
void DeletedTreeRules::dropCopies(const Tree &tree)
{
    auto &copies = lists().copiesMadeLocally;
    for (auto entry = copies.begin(); entry != copies.end();) {
        const bool copyInTree = goesWithTree(tree, entry->copy);
        // Only the document's own file, moved in from outside the tree, has its source record
        // forgotten. Other copies are dropped from the list alone.
        if (copyInTree || (entry->source && entry->source->isDescendantOf(tree.folder))) {
            log(QStringLiteral("%1 conflict: deltree/copy file %2"),
                LocalFile::toString(entry->copy));
            if (copyInTree && entry->source && entry->source->localFile() == entry->copy &&
                !entry->source->isDescendantOf(tree.folder))
                forgetFile(entry->source);
            entry = copies.erase(entry);
        } else {
            ++entry;
        }
    }
}

void DeletedTreeRules::dropNewFolders(const Tree &tree)
{
    dropItemsBelow(lists().foldersNewLocally, tree,
                   QStringLiteral("%1 conflict: deltree/new folder %2"));
}

void DeletedTreeRules::dropMovedFolders(const Tree &tree)
{
    const QList<FolderPtr> moved = lists().foldersMovedLocally;
    for (const FolderPtr &folder : moved) {
        // The removed folder's own local move is just dropped.
        if (folder == tree.folder) {
            lists().foldersMovedLocally.removeAll(folder);
            log(QStringLiteral("%1 conflict: del/move folder %2"), Folder::toString(folder));
        } else if (folder->isDescendantOf(tree.folder) || goesWithTree(tree, folder->localFile())) {
            if (!folder->isDescendantOf(tree.folder))
                forgetFolder(folder->localFile());
            lists().foldersMovedLocally.removeAll(folder);
            log(QStringLiteral("%1 conflict: deltree/move %2"), Folder::toString(folder));
        }
    }
}

// A file the server moved out of the tree that the user renamed or moved
// within the part that goes has no place left for the user's move: it
// follows the server's, and an edit of it goes up at its new place.
void DeletedTreeRules::dropMovedFiles(const Tree &tree)
{
    const QList<FilePtr> moved = lists().filesMovedLocally;
    for (const FilePtr &file : moved) {
        const FolderPtr folder = file->folder();
        const bool leftTree = folder && folder->isDescendantOf(tree.folder);
        // A file is kept when its record's folder lies outside the tree and its place on disk does
        // not go with it.
        if (!leftTree && !placeGoesWithTree(tree, localItemOf(file)))
            continue;
        if (!leftTree && !file->isDescendantOf(tree.folder))
            forgetFile(file);
        lists().filesMovedLocally.removeAll(file);
        log(QStringLiteral("%1 conflict: deltree/move %2"), File::toString(file));
    }
}
