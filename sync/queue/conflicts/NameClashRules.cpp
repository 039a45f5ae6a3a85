/*
 * Drops new or moved local items whose names clash with a sibling. The check runs in two passes.
 * The first compares each new folder, moved folder, new file, copy and moved file with the known
 * record in its parent folder. The second asks the engine about the new items the first pass left.
 * Every item to drop goes into dropped_, and dropFromLists removes those items, and everything
 * below them, from every local list in one sweep at the end. apply always returns false, so these
 * rules never ask for a repeat.
 */
#include "sync/queue/conflicts/NameClashRules.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

#include <algorithm>

namespace {

// Records without a local file are skipped, so the result can be shorter than the input.
template <typename Record> QList<LocalFilePtr> localItems(const QList<Record> &records)
{
    QList<LocalFilePtr> items;
    for (const Record &record : records) {
        if (const LocalFilePtr item = record->localFile())
            items.append(item);
    }
    return items;
}

// The name of the known item of the folder that the item's name matches,
// when that is another item under another spelling.
QString knownClash(const LocalFilePtr &item)
{
    // An item with no parent, or whose parent maps to no known folder, has nothing to clash with
    // and yields an empty name.
    const LocalFilePtr parent = item->parent();
    const FolderPtr folder = parent ? parent->folder() : FolderPtr();
    if (!folder)
        return QString();
    if (const FilePtr file = folder->findFile(item->name())) {
        // The item's own record, or a record spelled exactly like it, is no clash; only a
        // different record under a different spelling counts.
        if (file->localFile() != item && file->filename() != item->name())
            return file->filename();
    }
    if (const FolderPtr sub = folder->findSubFolder(item->name())) {
        if (sub->localFile() != item && sub->name() != item->name())
            return sub->name();
    }
    return QString();
}

} // namespace

bool NameClashRules::apply()
{
    // The known-item pass runs first, and the new-item pass skips what it dropped, so the engine
    // is only asked about items still in play.
    findClashesWithKnownItems(changedItems());
    findClashesAmongNewItems();
    if (!dropped_.isEmpty())
        dropFromLists();
    // Dropping only shrinks the lists, so nothing calls for another collection.
    return false;
}

QList<LocalFilePtr> NameClashRules::changedItems() const
{
    // Changed files are not checked, since a change keeps the name the file already syncs under.
    return lists().foldersNewLocally + localItems(lists().foldersMovedLocally) +
           newFilesAndCopies() + localItems(lists().filesMovedLocally);
}

void NameClashRules::findClashesWithKnownItems(const QList<LocalFilePtr> &items)
{
    for (const LocalFilePtr &item : items) {
        const QString other = knownClash(item);
        if (!other.isEmpty())
            drop(item, other);
    }
}

// Of new siblings whose names differ only in case or normalisation, the
// engine's rule keeps one.
void NameClashRules::findClashesAmongNewItems()
{
    const QList<LocalFilePtr> items = lists().foldersNewLocally + newFilesAndCopies();
    for (const LocalFilePtr &item : items) {
        if (!isDropped(item) && engine().isNameClashLeftAlone(item))
            drop(item, item->name());
    }
}

void NameClashRules::drop(const LocalFilePtr &item, const QString &otherName)
{
    // Each item is reported once, and an item under an already dropped folder is not reported at
    // all.
    if (isDropped(item))
        return;
    log(QStringLiteral("%1 conflict: name clash, %2 left as it is beside \"%3\""),
        LocalFile::toString(item), otherName);
    reportNameClash(item);
    dropped_.append(item);
}

bool NameClashRules::isDropped(const LocalFilePtr &item) const
{
    return std::any_of(dropped_.cbegin(), dropped_.cend(), [&](const LocalFilePtr &entry) {
        // Each check is linear in dropped_.
        return entry == item || item->isDescendantOf(entry);
    });
}

void NameClashRules::dropFromLists()
{
    // An empty local file never counts as dropped, so records without one stay listed.
    const auto droppedItem = [this](const LocalFilePtr &item) { return item && isDropped(item); };
    const auto droppedRecord = [&](const auto &record) { return droppedItem(record->localFile()); };
    lists().foldersNewLocally.removeIf(droppedItem);
    lists().filesNewLocally.removeIf(droppedItem);
    lists().foldersMovedLocally.removeIf(droppedRecord);
    lists().filesMovedLocally.removeIf(droppedRecord);
    // Changed files and copies below a dropped folder leave the queue as well.
    lists().filesChangedLocally.removeIf(droppedRecord);
    lists().copiesMadeLocally.removeIf(
        [&](const LocalCopy &entry) { return droppedItem(entry.copy); });
}
