#include "sync/queue/operations/LocalRenameRoom.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/engine/VSyncFiles.h"

QueueOperation::Outcome LocalRenameRoom::run()
{
    const RoomPtr &listedRoom = item().room;
    const RoomPtr room = listedRoom ? known().findRoom(listedRoom->id()) : RoomPtr();
    const LocalFilePtr local = room ? room->localFile() : LocalFilePtr();
    if (!local) {
        return done(VStatus(), QStringLiteral("%1 error: no known room folder for %2")
                                   .arg(name(), Room::toString(listedRoom)));
    }
    const QString rootPath = engine().absoluteRootPath();
    const QString target = VPath::join(rootPath, listedRoom->name());
    setSubject(nativePath(target));
    if (!checkName(target, listedRoom->name()) ||
        clashesOnDisk(rootPath, listedRoom->name(), local->name()))
        return Outcome::Finished;
    // The folder may carry the server's name already (the user gave it that
    // name); only the known name is behind then.
    if (local->name() != listedRoom->name() && !renameOnDisk(local->fullPath(), target)) {
        return done(
            VStatus(VStatus::LocalFileError, QString()),
            QStringLiteral("%1 error: can't rename %2 to %3 (%4)")
                .arg(name(), local->name(), listedRoom->name(), Room::toString(listedRoom)));
    }
    recordRename(room, local, target);
    return done();
}

void LocalRenameRoom::recordRename(const RoomPtr &room, const LocalFilePtr &local,
                                   const QString &target)
{
    const QString newName = item().room->name();
    clearError(nativePath(target));
    if (local->name() != newName) {
        const QString oldPath = nativePath(local->fullPath());
        local->setName(newName);
        notify(SyncEventCode::LocalRoomRenamed, nativePath(local->fullPath()), oldPath);
        // Everything below keeps file information read under the old path.
        local->refreshTree();
    }
    room->setName(newName);
    save();
}
