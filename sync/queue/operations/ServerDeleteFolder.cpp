#include "sync/queue/operations/ServerDeleteFolder.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/FolderNow.h"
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
        return done(VStatus(), QStringLiteral("%1 info: folder no longer replaced, kept %2")
                                   .arg(name(), Folder::toString(folder)));
    }
    setSubject(nativePath(folder->path()));
    // The service deletes a folder with everything in it, and the listing
    // above may be minutes old: another device may have filled the folder
    // since. Only what the server says is empty now goes.
    const FolderNow::Answer now = FolderNow::lookUp(connection(), room->id(), folder->id());
    switch (now.content) {
    case FolderNow::Content::Empty:
        break;
    case FolderNow::Content::Gone:
        forget(listedFolder);
        return done(VStatus(), QStringLiteral("%1 info: folder already gone %2")
                                   .arg(name(), Folder::toString(folder)));
    case FolderNow::Content::NotEmpty:
        // Its name stays taken on the server: the folder moved onto it
        // waits, and the next pass sees the two as it sees any folder put
        // where the server has one.
        queue().withdrawMoveOnto(folder);
        return done(VStatus(), QStringLiteral("%1 info: folder filled on the server, kept %2")
                                   .arg(name(), Folder::toString(folder)));
    case FolderNow::Content::Unknown:
        return done(now.status, QStringLiteral("%1 error: couldn't look into folder %2")
                                    .arg(name(), Folder::toString(folder)));
    }
    const VStatus status = connection().deleteFolder(room->id(), folder->id());
    if (!status.isOk()) {
        return done(status, QStringLiteral("%1 error: couldn't delete folder %2")
                                .arg(name(), Folder::toString(folder)));
    }
    const QString oldPath = folder->path();
    forget(listedFolder);
    notify(SyncEventCode::ServerFolderDeleted, oldPath);
    return done();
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
