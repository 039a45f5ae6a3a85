/*
 * Carries a local rename or move of a known folder to the server, the name first and then the
 * parent folder. Each step records a move intent for a token, sends its request and settles the
 * token with answered or requestFailed. After success, the known folder and any listed counterpart
 * are updated and saved, and ServerFolderMoved is notified. Unlike the file operation,
 * moveOnServer returns the Outcome itself, so run ends with its result. The shown code calls no
 * beforeFileChange or afterFileChange here.
 */
#include "sync/queue/operations/ServerRenameFolder.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"

namespace {

// Empty when either the folder or its room is null.
QString roomIdOf(const FolderPtr &folder)
{
    const RoomPtr room = folder ? folder->room() : RoomPtr();
    return room ? room->id() : QString();
}

} // namespace

QueueOperation::Outcome ServerRenameFolder::run()
{
    const FolderPtr &folder = item().folder;
    const LocalFilePtr local = folder ? folder->localFile() : LocalFilePtr();
    if (!local) {
        return done(VStatus(), QStringLiteral("%1 error: no local folder for %2")
                                   .arg(name(), Folder::toString(folder)));
    }
    const FolderPtr listedFolder = listed() ? listed()->findFolder(folder->id()) : FolderPtr();
    setSubject(nativePath(local->fullPath()));
    // The rename runs only when the local name differs from the server view's name; a name refused
    // by checkName or a failed rename ends run before any move.
    if (!namesEqual(local->name(), serverView(listedFolder)->name()) &&
        (!checkName(local->fullPath(), local->name()) || !renameOnServer(listedFolder, local)))
        return Outcome::Finished;
    // The move step always finishes the item: plain done when already in place or moved, done with
    // the status on a failed request.
    return moveOnServer(listedFolder, local);
}

FolderPtr ServerRenameFolder::serverView(const FolderPtr &listedFolder) const
{
    return listedFolder ? listedFolder : item().folder;
}

bool ServerRenameFolder::renameOnServer(const FolderPtr &listedFolder, const LocalFilePtr &local)
{
    const FolderPtr &folder = item().folder;
    const FolderPtr shown = serverView(listedFolder);
    // Read before the rename, because shown is one of the folders renamed below.
    const QString oldPath = shown->path();
    const QString newName = local->name();
    const std::optional<QString> token =
        recordMoveIntent(CreatedAheadEntry::Request::Rename, true, folder->id(), local->fullPath(),
                         shown->parentFolder());
    if (!token)
        return false;
    FolderPtr answer;
    const VStatus status =
        connection().renameFolder(roomIdOf(shown), folder->id(), newName, answer);
    if (!status.isOk()) {
        requestFailed(*token, status);
        done(status, QStringLiteral("%1 error: couldn't rename folder %2")
                         .arg(name(), LocalFile::toString(local)));
        return false;
    }
    answered(*token);
    clearError(nativePath(local->fullPath()));
    // Both the known folder and the listed one take newName only after the server accepted it.
    folder->setName(newName);
    if (listedFolder)
        listedFolder->setName(newName);
    save();
    notify(SyncEventCode::ServerFolderMoved, oldPath, shown->path());
    return true;
}

QueueOperation::Outcome ServerRenameFolder::moveOnServer(const FolderPtr &listedFolder,
                                                         const LocalFilePtr &local)
{
    const LocalFilePtr parentLocal = local->parent();
    const FolderPtr destination = parentLocal ? parentLocal->folder() : FolderPtr();
    // With no known folder for the local parent, the item ends as done with an error line and
    // nothing is sent.
    if (!destination) {
        return done(VStatus(), QStringLiteral("%1 error: couldn't find web dest folder %2 (%3)")
                                   .arg(name(), LocalFile::toString(parentLocal),
                                        Folder::toString(item().folder)));
    }
    const FolderPtr shown = serverView(listedFolder);
    // Compared with the server view's parent, so an unchanged place ends the item as done without
    // a request.
    if (destination->isSameFolder(shown->parentFolder()))
        return done();
    // A room's root is addressed by its room id with type Room; any other folder by its own id
    // with type Folder.
    const QString destinationId = destination->isRoot() ? roomIdOf(destination) : destination->id();
    const int destinationType = destination->isRoot() ? ParentType::Room : ParentType::Folder;
    const QString oldPath = shown->path();
    const std::optional<QString> token =
        recordMoveIntent(CreatedAheadEntry::Request::Move, true, item().folder->id(),
                         local->fullPath(), destination);
    // A missing token returns Finished without done, unlike the failed request below.
    if (!token)
        return Outcome::Finished;
    FolderPtr answer;
    const VStatus status = connection().moveFolder(item().folder->id(), roomIdOf(shown),
                                                   destinationId, destinationType, answer);
    if (!status.isOk()) {
        requestFailed(*token, status);
        return done(status,
                    QStringLiteral("%1 error: couldn't move folder %2 into %3")
                        .arg(name(), LocalFile::toString(local), Folder::toString(destination)));
    }
    answered(*token);
    clearError(nativePath(local->fullPath()));
    recordMove(listedFolder, destination, destinationId, destinationType);
    // Read after recordMove, so the second path reflects the new parent.
    notify(SyncEventCode::ServerFolderMoved, oldPath, serverView(listedFolder)->path());
    return done();
}

void ServerRenameFolder::recordMove(const FolderPtr &listedFolder, const FolderPtr &destination,
                                    const QString &destinationId, int destinationType)
{
    // The listed folder moves only when the listing holds the destination; the known folder moves
    // regardless.
    if (listedFolder) {
        if (const FolderPtr listedDestination =
                listed()->findParentFolder(destinationId, destinationType))
            listedDestination->takeFolder(listedFolder);
    }
    destination->takeFolder(item().folder);
    save();
}
