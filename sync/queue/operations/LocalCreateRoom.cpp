/*
 * Makes the folder of a room that is new on the server under the local root and records the room.
 * run checks the listed room, the local root, the name and clashes, and anything already at the
 * target. makeFolderRecordedFirst then has recordRoom save the room before the folder takes its
 * place. If making the folder fails, the second callback removes the room and saves again.
 * placeRoom attaches a local item to the root, notifies, and sets the room's icon.
 */
#include "sync/queue/operations/LocalCreateRoom.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/PathPresence.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalCreateRoom::run()
{
    const RoomPtr &listedRoom = item().room;
    // Both are needed: the target is joined onto the root path, and placeRoom adds the new item to
    // localRoot.
    if (!listedRoom || !engine().localRoot())
        return done(VStatus(), QStringLiteral("%1 error: no room or no local root").arg(name()));
    const QString rootPath = engine().absoluteRootPath();
    const QString target = VPath::join(rootPath, listedRoom->name());
    setSubject(nativePath(target));
    if (!checkName(target, listedRoom->name()) || clashesOnDisk(rootPath, listedRoom->name()))
        return Outcome::Finished;
    // Any entry at the target, synced or not, stops the creation.
    if (PathPresence::somethingAt(target))
        return cannotCreate();
    // The folder bears the room's id and the room is saved before the folder
    // takes its place: a run killed at any moment leaves it known at its
    // next start for the server's room, with whatever the user put in it.
    RoomPtr room;
    const bool made = makeFolderRecordedFirst(
        target, StreamName::RoomId, listedRoom->id(), [&] { room = recordRoom(); },
        [&] {
            // Without this undo the saved room would stay known with no folder on disk.
            known().removeRoom(room);
            save();
        });
    if (!made)
        return cannotCreate();
    placeRoom(room, target);
    return done();
}

QueueOperation::Outcome LocalCreateRoom::cannotCreate() const
{
    return done(VStatus(VStatus::LocalFileError, QString()),
                QStringLiteral("%1 error: can't create room folder %2")
                    .arg(name(), Room::toString(item().room)));
}

RoomPtr LocalCreateRoom::recordRoom() const
{
    const RoomPtr &listedRoom = item().room;
    const RoomPtr room = Room::create();
    room->setId(listedRoom->id());
    room->setName(listedRoom->name());
    // The record takes its id, name and service from the listed room.
    room->setService(listedRoom->service());
    known().addRoom(room);
    save();
    return room;
}

void LocalCreateRoom::placeRoom(const RoomPtr &room, const QString &target) const
{
    clearError(nativePath(target));
    const LocalFilePtr local = LocalFile::create();
    local->setRoom(room);
    local->setName(room->name());
    // The room is set on the local item before it joins the root, so the item is a room folder
    // from the moment it is attached.
    engine().localRoot()->addChild(local);
    notify(SyncEventCode::LocalRoomCreated, nativePath(local->fullPath()));
    engine().setRoomIcon(room, true);
}
