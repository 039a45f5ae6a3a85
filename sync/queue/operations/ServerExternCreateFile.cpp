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

#include <QDir>

QueueOperation::Outcome ServerExternCreateFile::run()
{
    const QString path = item().localFile->fullPath();
    const FileStat file = fileUtils().stat(path);
    if (!file.isFile || file.isLink) {
        forgetRequest();
        return done(VStatus(), QStringLiteral("%1 error: file removed: %2").arg(name(), path));
    }
    if (!hasValidNames(path)) {
        // The name will not change by itself: the user asks again once it has.
        forgetRequest();
        return Outcome::Finished;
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

// Both names the upload puts on the server, the file's and that of the
// chosen folder (the file's own folder), pass the rule of every other
// upload, and a refusal reads as one.
bool ServerExternCreateFile::hasValidNames(const QString &path)
{
    const QString shown = nativePath(path);
    setSubject(shown.isEmpty() ? QDir::toNativeSeparators(path) : shown);
    setReportedKind(QueueItemKind::ServerCreateFile);
    const QString chosen = item().folder->name();
    if (!checkName(path, VPath::fileName(path)))
        return false;
    return chosen.isEmpty() || checkName(VPath::dirName(path), chosen);
}

void ServerExternCreateFile::forgetRequest() const
{
    engine().removeExternFile(item().localFile->fullPath(), item().folder->name(),
                              item().room->name());
}
