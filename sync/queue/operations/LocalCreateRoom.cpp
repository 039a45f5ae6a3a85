#include "sync/queue/operations/LocalCreateRoom.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalCreateRoom::run()
{
    const RoomPtr &listedRoom = item().room;
    if (!listedRoom || !engine().localRoot())
        return done(VStatus(), QStringLiteral("%1 error: no room or no local root").arg(name()));
    const QString rootPath = engine().absoluteRootPath();
    const QString target = VPath::join(rootPath, listedRoom->name());
    setSubject(nativePath(target));
    if (!checkName(target, listedRoom->name()) || clashesOnDisk(rootPath, listedRoom->name()))
        return Outcome::Finished;
    if (!fileUtils().makeFolder(target)) {
        return done(VStatus(VStatus::LocalFileError, QString()),
                    QStringLiteral("%1 error: can't create room folder %2")
                        .arg(name(), Room::toString(listedRoom)));
    }
    recordRoom(target);
    return done();
}

void LocalCreateRoom::recordRoom(const QString &target)
{
    const RoomPtr &listedRoom = item().room;
    clearError(nativePath(target));
    const RoomPtr room = Room::create();
    room->setId(listedRoom->id());
    room->setName(listedRoom->name());
    room->setService(listedRoom->service());
    const LocalFilePtr local = LocalFile::create();
    local->setRoom(room);
    local->setName(listedRoom->name());
    engine().localRoot()->addChild(local);
    writeAlternateStream(local->fullPath(), StreamName::RoomId, room->id());
    notify(SyncEventCode::LocalRoomCreated, nativePath(local->fullPath()));
    engine().setRoomIcon(room, true);
    known().addRoom(room);
    save();
}
