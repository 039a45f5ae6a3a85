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
    const LocalFilePtr root = engine().localRoot();
    if (!root)
        return false;
    const QList<RoomPtr> rooms = lists().roomsNewOnServer;
    for (const RoomPtr &room : rooms) {
        const LocalFilePtr item = root->findChild(room->name());
        if (!item)
            continue;
        if (queue().isSetAside(item)) {
            lists().roomsNewOnServer.removeAll(room);
            continue;
        }
        // A folder whose name differs only in case is not the room's place
        // on this disk: it is left alone, and the room is not made beside it.
        if (item->name() != room->name()) {
            log(QStringLiteral("%1 conflict: name clash, %2 left as it is beside room %3"),
                LocalFile::toString(item), Room::toString(room));
            continue;
        }
        if (!item->room() &&
            readAlternateStream(item->fullPath(), StreamName::RoomId) == room->id())
            takeBack(room, item);
        else
            settle(room, item);
    }
    return repeatAsked();
}

void NewRoomRules::takeBack(const RoomPtr &room, const LocalFilePtr &item)
{
    log(QStringLiteral("%1 conflict: room %2 taken back at %3"), Room::toString(room),
        LocalFile::toString(item));
    askRepeat();
    const RoomPtr known = Room::create();
    known->setId(room->id());
    known->setName(room->name());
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
    if (item->room()) {
        engine().removeFromTree(item);
        engine().saveContent();
    }
    if (!engine().moveFileToRecycleBin(item->fullPath())) {
        keepFolder(room, item);
        return;
    }
    if (const LocalFilePtr parent = item->parent())
        parent->removeChild(item);
}

void NewRoomRules::keepFolder(const RoomPtr &room, const LocalFilePtr &item)
{
    log(QStringLiteral("%1 error: couldn't trash room %2"), LocalFile::toString(item));
    engine().reportError(VStatus(VStatus::LocalFileError, QString()),
                         engine().toNativePath(item->fullPath()),
                         static_cast<int>(QueueItemKind::LocalCreateRoom));
    queue().setAside().append(item);
    lists().roomsNewOnServer.removeAll(room);
}
