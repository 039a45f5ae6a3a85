/*
 * Brings the local folder of a listed folder to the listed name and parent. The known folder is
 * looked up by id, and its local folder and destination are resolved. The folder is renamed in its
 * current parent first and then moved; when the new name is already taken beside it, relocateInto
 * takes it straight to the destination under the new name. The known record is changed and saved
 * only after each disk step succeeds. Every failure has already ended the operation through done()
 * or a check that reports itself, so run just returns Finished.
 */
#include "sync/queue/operations/LocalRenameFolder.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalRenameFolder::run()
{
    const FolderPtr &listedFolder = item().folder;
    // The item carries the listed folder; the known one with the same id is what gets updated, and
    // its local file is what moves on disk.
    const FolderPtr folder = listedFolder ? known().findFolder(listedFolder->id()) : FolderPtr();
    const LocalFilePtr local = folder ? folder->localFile() : LocalFilePtr();
    if (!local || !local->parent()) {
        return done(VStatus(), QStringLiteral("%1 error: no known local folder for %2")
                                   .arg(name(), Folder::toString(listedFolder)));
    }
    const FolderPtr destination =
        known().findParentFolder(listedFolder->parentId(), listedFolder->parentType());
    const LocalFilePtr destinationLocal = destination ? destination->localFile() : LocalFilePtr();
    // If the folder is among the items the queue set aside, or the destination counts as set
    // aside, the operation ends here with only a log line.
    if (!destinationLocal || queue().setAside().contains(local) ||
        queue().isSetAside(destinationLocal)) {
        return done(
            VStatus(),
            QStringLiteral("%1 error: can't find dest localfile or inside conflicts %2 (%3)")
                .arg(name(), Folder::toString(folder), Folder::toString(destination)));
    }
    const QString &newName = listedFolder->name();
    const bool renamed = !namesEqual(newName, folder->name());
    const bool moved = local->parent() != destinationLocal;
    // Its new name is taken where it is, perhaps by the very folder it moves
    // into: it reaches its new place under its new name in one step.
    const bool inOneStep = renamed && moved && nameTakenBeside(local, newName);
    if (renamed) {
        if (!relocateInto(inOneStep ? destinationLocal : local->parent(), folder, local))
            return Outcome::Finished;
        folder->setName(newName);
        // After a one-step rename the record also changes parent here, and the move below is then
        // skipped.
        if (inOneStep)
            destination->takeFolder(folder);
        save();
    }
    // Reached for a move alone, or for the move after a rename in place; after a one-step rename
    // the parents already match.
    if (local->parent() != destinationLocal) {
        if (!relocateInto(destinationLocal, folder, local))
            return Outcome::Finished;
        destination->takeFolder(folder);
        save();
    }
    return done();
}

bool LocalRenameFolder::relocateInto(const LocalFilePtr &parent, const FolderPtr &folder,
                                     const LocalFilePtr &local)
{
    // The name comes from the listed item, since by the second step the known folder already
    // carries it.
    const QString &newName = item().folder->name();
    const QString parentPath = parent->fullPath();
    const QString target = VPath::join(parentPath, newName);
    const LocalFilePtr occupant = engine().findLocalFile(target);
    // makeWayFor may run a queued deletion early or park the occupant. When it cannot free the
    // place, the item is retried after the back-off.
    if (occupant && !makeWayFor(occupant, local)) {
        // The other item may leave later: the rename is tried again soon.
        waitForRetry();
        done(VStatus(), QStringLiteral("%1 error: a localfile already exists at %2 (%3)")
                            .arg(name(), target, Folder::toString(folder)));
        return false;
    }
    setSubject(nativePath(target));
    // Both checks report their own failure. Passing the folder's own name keeps its current entry
    // from counting as a case clash.
    if (!checkName(target, newName) || clashesOnDisk(parentPath, newName, local->name()))
        return false;
    const QString failure =
        parent == local->parent()
            ? QStringLiteral("%1 error: can't rename %2 to %3 (%4)")
                  .arg(name(), local->fullPath(), target, Folder::toString(folder))
            : QStringLiteral("%1 error: can't rename %2 to %3/%4 (%5)")
                  .arg(name(), local->fullPath(), parentPath, newName, Folder::toString(folder));
    return relocate(local, parent, newName, SyncEventCode::LocalFolderMoved, failure);
}
