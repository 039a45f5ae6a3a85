#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Names that differ only in case or normalisation can stand side by side on
// this disk but not on the server. A new or moved local item whose name
// clashes with another item of its folder is not created on, or renamed to,
// the server: the item the server already holds keeps syncing (of new
// siblings, the one the engine's rule keeps), the other stays on disk as it
// is, out of the queue with everything below it, and is reported once.
class NameClashRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    QList<LocalFilePtr> changedItems() const;
    void findClashesWithKnownItems(const QList<LocalFilePtr> &items);
    void findClashesAmongNewItems();
    void drop(const LocalFilePtr &item, const QString &otherName);
    bool isDropped(const LocalFilePtr &item) const;
    void dropFromLists();

    QList<LocalFilePtr> dropped_;
};
