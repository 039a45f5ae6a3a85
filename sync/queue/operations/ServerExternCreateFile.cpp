#include "sync/queue/operations/ServerExternCreateFile.h"

#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/EngineLink.h"

QueueOperation::Outcome ServerExternCreateFile::run()
{
    const QString path = item().localFile->fullPath();
    const FileStat file = fileUtils().stat(path);
    if (!file.isFile) {
        forgetRequest();
        return done(VStatus(), QStringLiteral("%1 error: file removed: %2").arg(name(), path));
    }
    const RoomPtr room = known().findRoomByName(item().room->name());
    if (!room) {
        // The user asked for a room that is not there (any more): say so
        // once and let the request go.
        forgetRequest();
        notify(SyncEventCode::ErrorText, nativePath(path),
               QStringLiteral("A file cannot be uploaded because its room was not found (%1)")
                   .arg(item().room->name()));
        return done(VStatus(), QStringLiteral("%1 error: no room named %2 for %3")
                                   .arg(name(), item().room->name(), path));
    }
    if (!fileUtils().hasFreeSpace(VPath::join(FileUtils::copyFolder(), QStringLiteral("upload")),
                                  static_cast<quint64>(file.size))) {
        return done(VStatus(), QStringLiteral("%1 error: not enough space for %2bytes (%3)")
                                   .arg(name(), QString::number(file.size), path));
    }
    notify(SyncEventCode::UploadStarted, nativePath(path));
    UploadInfo info(path, file.size, room->id(), room->id(), ParentType::Room);
    const QString chosen = item().folder->name();
    info.destination = chosen.isEmpty() ? QStringLiteral("default") : chosen;
    FilePtr document;
    const VStatus status = connection().newFile(info, document);
    if (!status.isOk() || !document) {
        if (status.code() == VStatus::NotSupported)
            forgetRequest();
        return done(VStatus(),
                    QStringLiteral("%1 error: couldn't upload new file %2").arg(name(), path));
    }
    forgetRequest();
    return done();
}

void ServerExternCreateFile::forgetRequest() const
{
    engine().removeExternFile(item().localFile->fullPath(), item().folder->name(),
                              item().room->name());
}
