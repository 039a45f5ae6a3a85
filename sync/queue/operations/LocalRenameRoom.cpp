/*
 * Renames a room's local folder to the room's listed name. It checks the target built under the
 * account root for a valid name and for case or accent clashes. The disk rename is skipped when
 * the local name already matches. The known room's name is then updated and saved.
 */
#include "sync/queue/operations/LocalRenameRoom.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"

QueueOperation::Outcome LocalRenameRoom::run()
{
    const RoomPtr &listedRoom = item().room;
    const RoomPtr room = listedRoom ? known().findRoom(listedRoom->id()) : RoomPtr();
    const LocalFilePtr local = room ? room->localFile() : LocalFilePtr();
    if (!local || !local->parent()) {
        return done(VStatus(), QStringLiteral("%1 error: no known room folder for %2")
                                   .arg(name(), Room::toString(listedRoom)));
    }
    const QString rootPath = engine().absoluteRootPath();
    const QString target = VPath::join(rootPath, listedRoom->name());
    setSubject(nativePath(target));
    // A failed check has already been reported, so the operation only ends here.
    if (!checkName(target, listedRoom->name()) ||
        clashesOnDisk(rootPath, listedRoom->name(), local->name()))
        return Outcome::Finished;
    // The folder may carry the server's name already (the user gave it that
    // name); only the known name is behind then.
    const QString &newName = listedRoom->name();
    // The comparison is exact, so a difference in letter case alone still renames the folder on
    // disk.
    if (local->name() != newName &&
        !relocate(local, local->parent(), newName, SyncEventCode::LocalRoomRenamed,
                  QStringLiteral("%1 error: can't rename %2 to %3 (%4)")
                      .arg(name(), local->name(), newName, Room::toString(listedRoom)))) {
        return Outcome::Finished;
    }
    // Runs whether or not a disk rename happened, so an earlier error for the target path is
    // cleared either way.
    clearError(nativePath(target));
    room->setName(newName);
    save();
    return done();
}
