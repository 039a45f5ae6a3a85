#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Nothing is sent into a folder or room that the server removed: the local
// changes inside such a tree leave the lists, and the local operations then
// take the tree away. What the server moved out of the tree before it
// removed it is no longer inside: the queue moves it out first, and the
// user's changes to it go along. What the user moved into the tree from a
// place the server kept goes with the tree, and the server's item comes back
// down at its own place in the same pass.
class DeletedTreeRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

    // The known folder is one that the server removed, or lies in one.
    static bool liesInRemovedTree(const ChangeLists &lists, const FolderPtr &folder);
    // The local item lies in the local folder of such a tree.
    static bool liesInRemovedTree(const ChangeLists &lists, const LocalFilePtr &item);

private:
    struct Tree
    {
        FolderPtr folder;
        LocalFilePtr local;
    };

    void dropChangesInside(const Tree &tree);
    void dropChangedFiles(const Tree &tree);
    void dropNewFiles(const Tree &tree);
    void dropCopies(const Tree &tree);
    void dropNewFolders(const Tree &tree);
    void dropItemsBelow(QList<LocalFilePtr> &list, const Tree &tree, const QString &format);
    void dropMovedFolders(const Tree &tree);
    void dropMovedFiles(const Tree &tree);

    // The local item lies in the tree on disk and goes with it: no move of
    // the server takes it, or a folder it lies in, out first.
    bool goesWithTree(const Tree &tree, const LocalFilePtr &item) const;
    // The local item's folder on disk is the tree's own, or goes with it,
    // whether or not the server moved the item itself out first.
    bool placeGoesWithTree(const Tree &tree, const LocalFilePtr &item) const;
    // The record that the local item stands for lay in the tree and the
    // server still lists it elsewhere.
    bool movedOutByServer(const Tree &tree, const LocalFilePtr &item) const;
    bool isListed(const FilePtr &file) const;
    // The known record of an item the user moved into the tree leaves the
    // known content, so that the repeated collection finds the server's item
    // new and brings it down where the server keeps it.
    void forgetFile(const FilePtr &file);
    void forgetFolder(const LocalFilePtr &item);

    bool forgotten_ = false;
};
