/*
 * Keeps an account's rooms together with indexes of their folders by id and files by document id,
 * and ties each room to this content through its owner pointer. Adding a room makes this content
 * its owner and enters its whole tree in the indexes. Removing a room or clearing the list only
 * drops ownership and leaves the index entries in place; findFolder and findFile test each entry
 * on lookup and erase it when its item no longer belongs here or has another id. The room-name
 * index is built on the first findRoomByName and from then on kept in step by the calls that add,
 * remove or rename rooms.
 */
#include "core/model/AccountContent.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"

AccountContent::~AccountContent()
{
    for (const RoomPtr &room : rooms_) {
        // A room can be added to another content without leaving this one, and that content's
        // ownership is then left alone.
        if (room->owner_ == this)
            room->owner_ = nullptr;
    }
}

void AccountContent::addRoom(const RoomPtr &room)
{
    if (!room)
        return;
    rooms_.append(room);
    room->owner_ = this;
    // Before the first look-up by name there is no index to update; the rebuild at that look-up
    // takes this room in from rooms_.
    if (roomIndexBuilt_)
        roomIndex_.added(room.data());
    // Later entries overwrite earlier ones under the same id, so the newest room's items are the
    // ones found.
    indexFolderTree(room->rootFolder());
}

void AccountContent::removeRoom(const RoomPtr &room)
{
    // When the room is not held, removeOne returns false and nothing changes.
    if (!room || !rooms_.removeOne(room))
        return;
    if (room->owner_ == this)
        room->owner_ = nullptr;
    if (roomIndexBuilt_)
        roomIndex_.removed(room.data(), room->nameKey(), rooms_);
}

void AccountContent::clear()
{
    for (const RoomPtr &room : rooms_) {
        if (room->owner_ == this)
            room->owner_ = nullptr;
    }
    rooms_.clear();
    // roomIndexBuilt_ stays set, so rooms added later go into the emptied index one by one.
    roomIndex_.clear();
}

RoomPtr AccountContent::findRoom(const QString &id) const
{
    // A linear scan in list order: of two rooms with one id, the earlier one is returned.
    for (const RoomPtr &room : rooms_) {
        if (room->id() == id)
            return room;
    }
    return {};
}

// A room listed without a readable id stands for none of the rooms held:
// they all have ids, and a room gone from the server must not stay on disk
// for as long as another room's entry is broken.
bool AccountContent::isUnreadableRoom(const QString &id) const
{
    return !id.isEmpty() && unreadableRooms_.contains(id);
}

void AccountContent::roomRenamed(Room *room, const QString &oldKey)
{
    if (roomIndexBuilt_)
        roomIndex_.renamed(room, oldKey, rooms_);
}

RoomPtr AccountContent::findRoomByName(const QString &name) const
{
    // Built on the first look-up: most contents are never asked by name.
    if (!roomIndexBuilt_) {
        roomIndex_.rebuild(rooms_);
        roomIndexBuilt_ = true;
    }
    Room *room = roomIndex_.find(::nameKey(name), name, rooms_);
    return room ? room->self() : RoomPtr();
}

FolderPtr AccountContent::findParentFolder(const QString &parentId, int parentType)
{
    // Root folders never enter foldersById_ because indexFolderTree skips them, so a room parent
    // has to be resolved through its room.
    if (parentType == ParentType::Room) {
        const RoomPtr room = findRoom(parentId);
        return room ? room->rootFolder() : FolderPtr();
    }
    return findFolder(parentId);
}

FolderPtr AccountContent::findFolder(const QString &folderId)
{
    const FolderPtr folder = foldersById_.value(folderId);
    // An entry is stale once its folder is gone, left this content's trees,
    // or changed its id.
    if (folder && folder->content() == this && folder->id() == folderId)
        return folder;
    // This also runs when there was no entry at all, which leaves the index unchanged.
    foldersById_.remove(folderId);
    return {};
}

FilePtr AccountContent::findFile(const QString &documentId)
{
    const FilePtr file = filesById_.value(documentId);
    // A file belongs to this content only through its folder, so a file without a folder or in
    // another content's tree counts as stale.
    const FolderPtr holder = file ? file->folder() : FolderPtr();
    if (holder && holder->content() == this && file->documentId() == documentId)
        return file;
    filesById_.remove(documentId);
    return {};
}

FolderPtr AccountContent::findSameFolder(const FolderPtr &folder)
{
    if (!folder)
        return {};
    // A root folder has no entry in the index and is matched through its room's id instead.
    if (folder->isRoot()) {
        const RoomPtr room = findRoom(folder->room()->id());
        return room ? room->rootFolder() : FolderPtr();
    }
    return findFolder(folder->id());
}

QMap<QString, QWeakPointer<Folder>> AccountContent::foldersById() const
{
    return foldersById_.toMap();
}

QMap<QString, QWeakPointer<File>> AccountContent::filesById() const
{
    return filesById_.toMap();
}

void AccountContent::rebuildIndex()
{
    // Only adds or overwrites entries; stale entries stay until a lookup erases them.
    for (const RoomPtr &room : rooms_)
        indexFolderTree(room->rootFolder());
}

void AccountContent::indexFolderTree(const FolderPtr &folder)
{
    if (!folder)
        return;
    // An explicit stack instead of recursion, so deep folder chains cannot exhaust the call stack;
    // takeLast makes the walk depth-first.
    QList<FolderPtr> pending{folder};
    while (!pending.isEmpty()) {
        const FolderPtr visited = pending.takeLast();
        for (const FilePtr &file : visited->files_)
            filesById_.insert(file->documentId(), file);
        if (!visited->isRoot())
            foldersById_.insert(visited->id(), visited);
        pending.append(visited->subFolders_);
    }
}

void AccountContent::addReadRooms(const QList<RoomPtr> &rooms,
                                  IdIndex<Folder, &Folder::id> &&folders,
                                  IdIndex<File, &File::documentId> &&files)
{
    // Unlike addRoom, the trees are not walked here: the reader filled the indexes while it built
    // them.
    for (const RoomPtr &room : rooms) {
        rooms_.append(room);
        room->owner_ = this;
        if (roomIndexBuilt_)
            roomIndex_.added(room.data());
    }
    foldersById_.merge(std::move(folders));
    filesById_.merge(std::move(files));
}

void AccountContent::indexFile(const FilePtr &file)
{
    filesById_.insert(file->documentId(), file);
}

void AccountContent::dropFileEntry(const FilePtr &file)
{
    if (filesById_.refersToNothingOr(file->documentId(), file))
        filesById_.remove(file->documentId());
}

void AccountContent::dropFolderEntry(const FolderPtr &folder)
{
    if (foldersById_.refersToNothingOr(folder->id(), folder))
        foldersById_.remove(folder->id());
}
