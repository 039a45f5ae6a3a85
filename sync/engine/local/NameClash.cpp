/*
 * Picks which one of a group of sibling items whose names share a name key gets synced. keeper
 * ranks each sibling: 2 if it is paired with a file, folder or room record, 1 if the server holds
 * its exact name, 0 otherwise. Ties go to the name whose UTF-8 bytes sort first. serverHolds looks
 * in the known content first, then in this run's listing when there is one.
 */
#include "sync/engine/local/NameClash.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"

namespace {
bool isPaired(const LocalFilePtr &item)
{
    return item->file() || item->folder() || item->room();
}

bool holdsRoom(const AccountContent &content, const QString &name)
{
    for (const RoomPtr &room : content.rooms()) {
        if (room->name() == name)
            return true;
    }
    return false;
}

bool holdsEntry(const FolderPtr &folder, const QString &name)
{
    if (!folder)
        return false;
    const FilePtr file = folder->findFile(name);
    // Only an entry whose name equals the given name exactly counts, whatever findFile or
    // findSubFolder matched.
    if (file && file->filename() == name)
        return true;
    const FolderPtr sub = folder->findSubFolder(name);
    return sub && sub->name() == name;
}

// Before: a better keeper. Byte order of the names breaks ties.
bool before(int rankA, const LocalFilePtr &a, int rankB, const LocalFilePtr &b)
{
    // A higher rank wins outright. Equal ranks compare raw UTF-8 bytes, so "Abc" (0x41) beats
    // "abc" (0x61).
    if (rankA != rankB)
        return rankA > rankB;
    return a->name().toUtf8() < b->name().toUtf8();
}
} // namespace

LocalFilePtr NameClash::keeper(const LocalFilePtr &item) const
{
    const LocalFilePtr parent = item ? item->parent() : LocalFilePtr();
    // Without a parent, or with fewer than two children of this name, there is no group and no
    // ranking is done.
    if (!parent || parent->countChildrenNamed(item->name()) < 2)
        return item;
    LocalFilePtr best = item;
    int bestRank = rank(item, parent);
    // best starts as the item itself, so on equal rank the item stays keeper only if no sibling's
    // bytes sort before its own.
    for (const LocalFilePtr &sibling : parent->children()) {
        if (sibling == item || sibling->nameKey() != item->nameKey())
            continue;
        const int siblingRank = rank(sibling, parent);
        if (before(siblingRank, sibling, bestRank, best)) {
            best = sibling;
            bestRank = siblingRank;
        }
    }
    return best;
}

bool NameClash::isLeftAlone(const LocalFilePtr &item) const
{
    return keeper(item) != item;
}

QString NameClash::text(bool isFolder)
{
    return isFolder ? QStringLiteral("This folder is not synced: another folder or file beside it "
                                     "has the same name apart from case or accents (%1)")
                    : QStringLiteral("This file is not synced: another file or folder beside it "
                                     "has the same name apart from case or accents (%1)");
}

int NameClash::rank(const LocalFilePtr &item, const LocalFilePtr &parent) const
{
    if (isPaired(item))
        return 2;
    return serverHolds(parent, item->name()) ? 1 : 0;
}

bool NameClash::serverHolds(const LocalFilePtr &parent, const QString &name) const
{
    // A parent with no parent is the tree root, so its children are compared against room names in
    // the known content and in the listing.
    if (!parent->parent())
        return holdsRoom(known_, name) || (listed_ && holdsRoom(*listed_, name));
    const FolderPtr known = parent->folder();
    // With no known folder paired to the parent, the server is taken to hold nothing, so the rank
    // falls to 0.
    if (!known)
        return false;
    if (holdsEntry(known, name))
        return true;
    if (!listed_)
        return false;
    // A parent paired with a room is looked up in the listing by room id and its root folder is
    // searched. Otherwise the listed folder with the known folder's id is searched.
    if (const RoomPtr room = parent->room()) {
        const RoomPtr listedRoom = listed_->findRoom(room->id());
        return listedRoom && holdsEntry(listedRoom->rootFolder(), name);
    }
    return holdsEntry(listed_->findFolder(known->id()), name);
}
