#include "sync/queue/operations/ServerDeleteFolder.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/FolderNow.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

namespace {

bool isEmpty(const FolderPtr &folder)
{
    return !folder || (folder->files().isEmpty() && folder->subFolders().isEmpty());
}

} // namespace

QueueOperation::Outcome ServerDeleteFolder::run()
{
    const FolderPtr &folder = item().folder;
    const RoomPtr room = folder ? folder->room() : RoomPtr();
    if (!room || folder->isRoot())
        return done();
    const FolderPtr listedFolder = listed() ? listed()->findFolder(folder->id()) : FolderPtr();
    // Whatever reached the folder since the build is not the user's to lose.
    if (folder->localFile() || !isEmpty(folder) || !isEmpty(listedFolder)) {
        return keep(VStatus(), QStringLiteral("%1 info: folder no longer replaced, kept %2")
                                   .arg(name(), Folder::toString(folder)));
    }
    setSubject(nativePath(folder->path()));
    // The service deletes a folder with everything in it, what this computer
    // does not show included, and the listing above may be minutes old:
    // another device may have filled the folder since. Only what the server
    // says is empty now goes.
    const FolderNow::Answer now =
        FolderNow::lookUp(connection(), room->id(), folder->id(), engine().keptPlaces());
    switch (now.content) {
    case FolderNow::Content::Empty:
        break;
    case FolderNow::Content::Gone:
        forget(listedFolder);
        return done(VStatus(), QStringLiteral("%1 info: folder already gone %2")
                                   .arg(name(), Folder::toString(folder)));
    case FolderNow::Content::NotEmpty: {
        const Outcome kept =
            keep(VStatus(), QStringLiteral("%1 info: folder filled on the server, kept %2")
                                .arg(name(), Folder::toString(folder)));
        forgetReplaced();
        return kept;
    }
    case FolderNow::Content::Unknown:
        return keep(now.status, QStringLiteral("%1 error: couldn't look into folder %2")
                                    .arg(name(), Folder::toString(folder)));
    }
    const VStatus status = connection().deleteFolder(room->id(), folder->id());
    if (!status.isOk()) {
        return keep(status, QStringLiteral("%1 error: couldn't delete folder %2")
                                .arg(name(), Folder::toString(folder)));
    }
    const QString oldPath = folder->path();
    forget(listedFolder);
    notify(SyncEventCode::ServerFolderDeleted, oldPath);
    return done();
}

// The folder's name stays taken on the server, whatever kept it: the folder
// moved onto it waits, and the next pass decides again.
QueueOperation::Outcome ServerDeleteFolder::keep(const VStatus &status, const QString &logLine)
{
    queue().withdrawMoveOnto(item().folder);
    return done(status, logLine);
}

// What the server's folder holds may never show in a listing of this
// computer (a deselected sub-folder): the deletion on disk is not carried,
// as one of a folder that holds something is not, and the next pass meets
// the server's folder as one new there rather than taking it for replaced
// again.
void ServerDeleteFolder::forgetReplaced()
{
    if (const FolderPtr parent = item().folder->parentFolder())
        parent->removeFolder(item().folder);
    save();
}

void ServerDeleteFolder::forget(const FolderPtr &listedFolder)
{
    if (listedFolder) {
        if (const FolderPtr parent = listedFolder->parentFolder())
            parent->removeFolder(listedFolder);
    }
    if (const FolderPtr parent = item().folder->parentFolder())
        parent->removeFolder(item().folder);
    save();
}
