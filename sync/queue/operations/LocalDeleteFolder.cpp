#include "sync/queue/operations/LocalDeleteFolder.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/PathPresence.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalDeleteFolder::run()
{
    const FolderPtr &folder = item().folder;
    if (!folder)
        return done(VStatus(), QStringLiteral("%1 error: no folder").arg(name()));
    if (const LocalFilePtr local = folder->localFile()) {
        // What the server moved out of the folder is still in it: the user
        // moved it, or the place it was to go to, meanwhile.
        if (queue().holdsFailedMove(local)) {
            waitForRetry();
            return done(VStatus(),
                        QStringLiteral("%1 info: %2 stays until the next pass: what was to move "
                                       "out of it could not")
                            .arg(name(), LocalFile::toString(local)));
        }
        if (!trashFolder(folder, local))
            return Outcome::Finished;
    }
    if (const FolderPtr parent = folder->parentFolder())
        parent->removeFolder(folder);
    save();
    return done();
}

// A folder restored from the trash carries no id, so it comes back as a new
// folder; one that stays where it is keeps its id.
bool LocalDeleteFolder::trashFolder(const FolderPtr &folder, const LocalFilePtr &local)
{
    const QString path = local->fullPath();
    setSubject(nativePath(path));
    const bool onDisk = PathPresence::somethingAt(path);
    if (onDisk) {
        const QString id = readAlternateStream(path, StreamName::FolderId);
        removeAlternateStream(path, StreamName::FolderId);
        if (!trash(path)) {
            if (!id.isEmpty())
                writeAlternateStream(path, StreamName::FolderId, id);
            done(VStatus(VStatus::LocalFileError, QString()),
                 QStringLiteral("%1 error: can't trash folder %2 (%3)")
                     .arg(name(), LocalFile::toString(local), Folder::toString(folder)));
            return false;
        }
        clearError(nativePath(path));
    }
    engine().removeFromTree(local);
    if (onDisk)
        notify(SyncEventCode::LocalFolderDeleted, nativePath(path));
    if (const LocalFilePtr parent = local->parent())
        parent->removeChild(local);
    return true;
}
