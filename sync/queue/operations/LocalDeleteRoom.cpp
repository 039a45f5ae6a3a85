/*
 * Trashes the folder of a room removed from the server and forgets the room. The room is dropped
 * even when it has no local item or nothing is on disk. Only a failed trash stops the run, and
 * then the room stays known.
 */
#include "sync/queue/operations/LocalDeleteRoom.h"

#include "core/fs/PathPresence.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalDeleteRoom::run()
{
    const RoomPtr &room = item().room;
    if (!room)
        return done(VStatus(), QStringLiteral("%1 error: no room").arg(name()));
    if (const LocalFilePtr local = room->localFile()) {
        const QString path = local->fullPath();
        setSubject(nativePath(path));
        // The room folder keeps its room id: restored from the trash, it is
        // the same room again.
        if (PathPresence::somethingAt(path)) {
            if (!trash(path)) {
                return done(VStatus(VStatus::LocalFileError, QString()),
                            QStringLiteral("%1 error: can't trash %2 (%3)")
                                .arg(name(), Room::toString(room), path));
            }
            clearError(nativePath(path));
            notify(SyncEventCode::LocalRoomDeleted, nativePath(path));
        }
        // The local item is detached whether or not its folder was still on disk.
        if (const LocalFilePtr parent = local->parent())
            parent->removeChild(local);
    }
    known().removeRoom(room);
    save();
    return done();
}
