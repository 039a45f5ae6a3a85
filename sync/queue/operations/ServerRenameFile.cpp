/*
 * Carries a local rename or move of a known document to the server, the name first and then the
 * folder, without sending any content. Each step records a move intent that yields a token, sends
 * its request and settles the token with answered or requestFailed. After a successful request,
 * the known record and the listed one, when present, are updated and saved. serverView supplies
 * the listed record where one exists, otherwise the known one, as the server's current state. A
 * failed request ends the item with done and makes run return Finished, while a missing token
 * stops it without done.
 */
#include "sync/queue/operations/ServerRenameFile.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/SyncQueue.h"

namespace {

// Empty when the document has no room.
QString roomIdOf(const RoomPtr &room)
{
    return room ? room->id() : QString();
}

} // namespace

QueueOperation::Outcome ServerRenameFile::run()
{
    const FilePtr &record = item().file;
    const LocalFilePtr local = record ? record->localFile() : LocalFilePtr();
    if (!local) {
        return done(
            VStatus(),
            QStringLiteral("%1 error: no local file for %2").arg(name(), File::toString(record)));
    }
    const FilePtr listedFile = listed() ? listed()->findFile(record->documentId()) : FilePtr();
    beforeFileChange(local->fullPath());
    setSubject(nativePath(local->fullPath()));
    // The rename runs only when namesEqual finds the local name differs from the server's.
    // Short-circuiting means a name refused by checkName is never sent, and either failure stops
    // run before the move.
    if (!namesEqual(local->name(), serverView(listedFile)->filename()) &&
        (!checkName(local->fullPath(), local->name()) || !renameOnServer(listedFile, local)))
        return Outcome::Finished;
    // The move step runs even after a rename and compares folders on its own; when the folder is
    // unchanged it reports success without a request.
    if (!moveOnServer(listedFile, local))
        return Outcome::Finished;
    // Reached only when both steps succeeded or had nothing to do.
    afterFileChange(local->fullPath());
    return done();
}

FilePtr ServerRenameFile::serverView(const FilePtr &listedFile) const
{
    return listedFile ? listedFile : item().file;
}

bool ServerRenameFile::renameOnServer(const FilePtr &listedFile, const LocalFilePtr &local)
{
    const FilePtr &record = item().file;
    const FilePtr shown = serverView(listedFile);
    const QString oldPath = shown->path();
    const QString newName = local->name();
    // The intent is recorded before the request, with the local path and the document's current
    // server folder; without a token nothing is sent and false is returned without calling done.
    const std::optional<QString> token =
        recordMoveIntent(CreatedAheadEntry::Request::Rename, false, record->documentId(),
                         local->fullPath(), shown->folder());
    if (!token)
        return false;
    // The answer fills the listed record; without one it goes nowhere.
    const FilePtr answer = listedFile ? listedFile : File::create();
    const VStatus status = connection().updateFile(answer, shown->id(), shown->documentId(),
                                                   roomIdOf(shown->room()), newName);
    if (!status.isOk()) {
        requestFailed(*token, status);
        done(status, QStringLiteral("%1 error: couldn't rename file %2")
                         .arg(name(), LocalFile::toString(local)));
        return false;
    }
    answered(*token);
    clearError(nativePath(local->fullPath()));
    record->setFilename(newName);
    // Both records take the new name only after the server accepted it, so a failed request leaves
    // them with the old one.
    if (listedFile)
        listedFile->setFilename(newName);
    save();
    // oldPath was read before the rename, and shown is one of the renamed records, so
    // shown->path() now gives the new path.
    notify(SyncEventCode::ServerFileChanged, oldPath, shown->path());
    return true;
}

bool ServerRenameFile::moveOnServer(const FilePtr &listedFile, const LocalFilePtr &local)
{
    const LocalFilePtr parentLocal = local->parent();
    const FolderPtr destination = parentLocal ? parentLocal->folder() : FolderPtr();
    if (!destination) {
        done(VStatus(),
             QStringLiteral("%1 error: couldn't find dest web folder %2 (%3)")
                 .arg(name(), LocalFile::toString(parentLocal), File::toString(item().file)));
        return false;
    }
    const FilePtr shown = serverView(listedFile);
    // Already in the right folder: nothing to send, success.
    if (destination->isSameFolder(shown->folder()))
        return true;
    // A room's root folder is addressed by the room id with type Room, any other folder by its own
    // id with type Folder, the same convention Destination.parentId uses.
    const QString destinationId =
        destination->isRoot() ? roomIdOf(destination->room()) : destination->id();
    const int destinationType = destination->isRoot() ? ParentType::Room : ParentType::Folder;
    const QString oldPath = shown->path();
    const std::optional<QString> token =
        recordMoveIntent(CreatedAheadEntry::Request::Move, false, item().file->documentId(),
                         local->fullPath(), destination);
    if (!token)
        return false;
    FilePtr moved;
    const VStatus status = connection().moveFile(item().file->documentId(), roomIdOf(shown->room()),
                                                 destinationId, destinationType, moved);
    // A missing answer file counts as failure even when the status is ok.
    if (!status.isOk() || !moved) {
        requestFailed(*token, status);
        done(status, QStringLiteral("%1 error: couldn't move file %2 into %3")
                         .arg(name(), LocalFile::toString(local), Folder::toString(destination)));
        return false;
    }
    answered(*token);
    clearError(nativePath(local->fullPath()));
    // The queue learns of the move before the records are moved and saved.
    queue().noteMovedOnServer(item().file);
    recordMove(listedFile, destination, destinationId, destinationType);
    // The new path is read after recordMove, so it reflects the destination folder.
    notify(SyncEventCode::ServerFileChanged, oldPath, serverView(listedFile)->path());
    return true;
}

void ServerRenameFile::recordMove(const FilePtr &listedFile, const FolderPtr &destination,
                                  const QString &destinationId, int destinationType)
{
    // The listed record moves only if the listing holds the destination folder; otherwise it stays
    // where it was, while the known record still moves.
    if (listedFile) {
        if (const FolderPtr listedDestination =
                listed()->findParentFolder(destinationId, destinationType))
            listedDestination->takeFile(listedFile);
    }
    destination->takeFile(item().file);
    save();
}
