/*
 * Settles rooms new on the server against folders directly under the local root. The first pass
 * matches rooms by the room id stored in each folder's alternate stream. A matching folder is
 * taken back as the room's folder. Rooms with no such folder are looked up by name in a second
 * pass: the folder is trashed so the room can be made there, the room is held back, or the folder
 * is left alone. Taking back or settling asks for a repeat, which apply returns.
 */
#include "sync/queue/conflicts/NewRoomRules.h"

#include "core/base/VStatus.h"
#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/QueueItem.h"
#include "sync/queue/SyncQueue.h"

bool NewRoomRules::apply()
{
    // Without a local root there is no folder for a room to meet.
    const LocalFilePtr root = engine().localRoot();
    if (!root)
        return false;
    // A copy, because settleByName, holdBack and keepFolder remove rooms from roomsNewOnServer
    // during the walk.
    const QList<RoomPtr> rooms = lists().roomsNewOnServer;
    if (rooms.isEmpty())
        return false;
    // The index is built once, before any take back, so one room's take back does not change which
    // folders another room sees in this pass.
    const QHash<QString, QList<LocalFilePtr>> borne = foldersByRoomId(root);
    QList<RoomPtr> byName;
    for (const RoomPtr &room : rooms) {
        // A room with no folder bearing its id gets an empty list, chooseFolder returns null, and
        // the room goes to the name pass.
        if (const LocalFilePtr item = chooseFolder(room, borne.value(room->id())))
            takeBack(room, item);
        else
            byName.append(room);
    }
    // The name pass comes after every take back, so a folder taken back by id already carries its
    // room when another room meets it by name.
    for (const RoomPtr &room : std::as_const(byName)) {
        // When no folder of that name exists, the room stays listed and is made as usual.
        if (const LocalFilePtr item = root->findChild(room->name()))
            settleByName(room, item);
    }
    return repeatAsked();
}

QHash<QString, QList<LocalFilePtr>> NewRoomRules::foldersByRoomId(const LocalFilePtr &root) const
{
    QHash<QString, QList<LocalFilePtr>> folders;
    for (const LocalFilePtr &child : root->children()) {
        // Files, folders already holding a room and set-aside folders never take part in the id
        // match.
        if (!child->isDir() || child->room() || queue().isSetAside(child))
            continue;
        const QString id = readAlternateStream(child->fullPath(), StreamName::RoomId);
        if (!id.isEmpty())
            folders[id].append(child);
    }
    return folders;
}

LocalFilePtr NewRoomRules::chooseFolder(const RoomPtr &room,
                                        const QList<LocalFilePtr> &folders) const
{
    if (folders.isEmpty())
        return {};
    LocalFilePtr chosen = folders.first();
    for (const LocalFilePtr &folder : folders) {
        // The last folder named exactly like the room wins. For example, with folders "A" and "B"
        // both bearing the id of room "B", "B" is taken back and "A" is logged.
        if (folder->name() == room->name())
            chosen = folder;
    }
    for (const LocalFilePtr &folder : folders) {
        if (folder != chosen) {
            log(QStringLiteral("%1 conflict: %2 bears the id of room %3 too, left as it is"),
                LocalFile::toString(folder), Room::toString(room));
        }
    }
    return chosen;
}

void NewRoomRules::settleByName(const RoomPtr &room, const LocalFilePtr &item)
{
    if (queue().isSetAside(item)) {
        // Nothing is made over a set-aside folder: the room leaves the list for this pass.
        lists().roomsNewOnServer.removeAll(room);
        return;
    }
    // A folder whose name differs only in case is not the room's place on
    // this disk: it is left alone, and the room is not made beside it.
    if (item->name() != room->name()) {
        log(QStringLiteral("%1 conflict: name clash, %2 left as it is beside room %3"),
            LocalFile::toString(item), Room::toString(room));
        return;
    }
    if (isListedRoomsFolder(item)) {
        log(QStringLiteral("%1 conflict: %2 is the folder of another room, room %3 waits for "
                           "its name"),
            LocalFile::toString(item), Room::toString(room));
        holdBack(room);
        return;
    }
    settle(room, item);
}

// Nothing of the room comes down in this build.
void NewRoomRules::holdBack(const RoomPtr &room)
{
    // Records are matched to the room by id, not by pointer.
    const auto inRoom = [&room](const auto &record) {
        const RoomPtr holder = record->room();
        return holder && holder->id() == room->id();
    };
    lists().roomsNewOnServer.removeAll(room);
    lists().foldersNewOnServer.removeIf(inRoom);
    lists().filesNewOnServer.removeIf(inRoom);
}

// The folder of a room that the server still lists, known or taken back.
bool NewRoomRules::isListedRoomsFolder(const LocalFilePtr &item) const
{
    const RoomPtr room = item->room();
    const AccountContent *listed = engine().listedContent();
    // A folder with no room, or with a room the listing no longer holds, is not protected and goes
    // on to settle.
    return room && listed && listed->findRoom(room->id());
}

void NewRoomRules::takeBack(const RoomPtr &room, const LocalFilePtr &item)
{
    log(QStringLiteral("%1 conflict: room %2 taken back at %3"), Room::toString(room),
        LocalFile::toString(item));
    askRepeat();
    // The known room copies the server's id and service but takes the folder's name;
    // takeBackFolders then links the folders inside.
    const RoomPtr known = Room::create();
    known->setId(room->id());
    known->setName(item->name());
    known->setService(room->service());
    item->setRoom(known);
    takeBackFolders(item, room->rootFolder(), known->rootFolder());
    engine().knownContent().addRoom(known);
    engine().setRoomIcon(known, true);
    saveContent();
}

void NewRoomRules::settle(const RoomPtr &room, const LocalFilePtr &item)
{
    log(QStringLiteral("%1 conflict: new-new room %2 %3"), Room::toString(room),
        LocalFile::toString(item));
    askRepeat();
    // A folder still holding a room that is not listed is first taken out of the known tree, and
    // the content is saved before it is trashed.
    if (item->room()) {
        engine().removeFromTree(item);
        engine().saveContent();
    }
    if (!engine().moveFileToRecycleBin(item->fullPath())) {
        keepFolder(room, item);
        return;
    }
    // Once the folder is trashed, it is detached from the tree; the room stays listed and is
    // created at its name.
    if (const LocalFilePtr parent = item->parent())
        parent->removeChild(item);
}

void NewRoomRules::keepFolder(const RoomPtr &room, const LocalFilePtr &item)
{
    log(QStringLiteral("%1 error: couldn't trash room %2"), LocalFile::toString(item));
    engine().reportError(VStatus(VStatus::LocalFileError, QString()),
                         engine().toNativePath(item->fullPath()),
                         static_cast<int>(QueueItemKind::LocalCreateRoom));
    // Setting the folder aside keeps later rules away from it, and the room waits for a later
    // pass.
    queue().setAside().append(item);
    lists().roomsNewOnServer.removeAll(room);
}
