#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Nothing is sent into a folder or room that the server removed: the local
// changes inside such a tree leave the lists, and the local operations then
// take the tree away.
class DeletedTreeRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    void dropChangesInside(const FolderPtr &tree);
    void dropChangedFiles(const FolderPtr &tree, const LocalFilePtr &local);
    void dropNewFiles(const LocalFilePtr &local);
    void dropCopies(const FolderPtr &tree, const LocalFilePtr &local);
    void dropNewFolders(const LocalFilePtr &local);
    void dropItemsBelow(QList<LocalFilePtr> &list, const LocalFilePtr &local,
                        const QString &format);
    void dropMovedFolders(const FolderPtr &tree, const LocalFilePtr &local);
    void dropMovedFiles(const FolderPtr &tree, const LocalFilePtr &local);
};
