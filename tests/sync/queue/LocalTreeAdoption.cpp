/*
 * Brings the engine's local tree in line with the disk in two stages: a recursive walk drops items
 * gone from disk, adds unknown ones, refreshes every item and collects the new ones below room
 * level, then a loop links each collected item to a known folder or document named by its id
 * stream. Room-level items are linked by name during the walk instead.
 */
#include "tests/sync/queue/LocalTreeAdoption.h"

#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/engine/VSyncFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

namespace {

void dropVanished(const LocalFilePtr &parent)
{
    // The loop runs over a local list, so removing children from the parent does not disturb it.
    const QList<LocalFilePtr> children = parent->children();
    for (const LocalFilePtr &child : children) {
        if (!QFileInfo::exists(child->fullPath()))
            parent->removeChild(child);
    }
}

void collectAdded(VSyncFiles &engine, const LocalFilePtr &parent, bool roomLevel,
                  QList<LocalFilePtr> &added)
{
    dropVanished(parent);
    const QFileInfoList entries =
        QDir(parent->fullPath())
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        LocalFilePtr item = parent->findChild(entry.fileName());
        // An existing item is reused only when its name equals the entry's exactly; otherwise a
        // new item is added for the entry.
        if (!item || item->name() != entry.fileName()) {
            item = LocalFile::create();
            item->setName(entry.fileName());
            parent->addChild(item);
            // Only the root's direct children are room folders: they are matched to a room by name
            // and never collected for linking by id.
            if (roomLevel) {
                if (const RoomPtr room = engine.rootContent().findRoomByName(item->name()))
                    item->setRoom(room);
            } else {
                added.append(item);
            }
        }
        item->refresh();
        if (entry.isDir())
            collectAdded(engine, item, false, added);
    }
}

// Done once the whole tree is read, so that an item moved to a place the
// walk reaches first still finds its record free.
void linkMovedItem(VSyncFiles &engine, const LocalFilePtr &item)
{
    AccountContent &known = engine.rootContent();
    if (item->isDir()) {
        const QString id = readAlternateStream(item->fullPath(), StreamName::FolderId);
        // An empty id or a record that already has its local item leaves the item unlinked, so no
        // record gets two items.
        const FolderPtr folder = id.isEmpty() ? FolderPtr() : known.findFolder(id);
        if (folder && !folder->localFile())
            item->setFolder(folder);
        return;
    }
    const QString id = readAlternateStream(item->fullPath(), StreamName::DocumentId);
    const FilePtr file = id.isEmpty() ? FilePtr() : known.findFile(id);
    if (file && !file->localFile())
        item->setFile(file);
}

} // namespace

void adoptLocalTree(VSyncFiles &engine)
{
    const LocalFilePtr root = engine.localRoot();
    // Without a local root there is nothing to adopt.
    if (!root)
        return;
    QList<LocalFilePtr> added;
    collectAdded(engine, root, true, added);
    for (const LocalFilePtr &item : std::as_const(added))
        linkMovedItem(engine, item);
}
