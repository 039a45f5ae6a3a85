/*
 * Trashes the local file of a document removed from the server and drops the document's record.
 * trashFile removes the document id stream before trashing and writes it back if trashing fails.
 * It then detaches the local item from its parent. run then removes the record from its folder and
 * saves.
 */
#include "sync/queue/operations/LocalDeleteFile.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/PathPresence.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"

QueueOperation::Outcome LocalDeleteFile::run()
{
    const FilePtr &record = item().file;
    if (!record)
        return done(VStatus(), QStringLiteral("%1 error: no document").arg(name()));
    if (const LocalFilePtr local = record->localFile()) {
        // trashFile has already called done with the error, so the record stays known and only
        // Finished is returned.
        if (!trashFile(local))
            return Outcome::Finished;
    }
    if (const FolderPtr folder = record->folder())
        folder->removeFile(record);
    save();
    return done();
}

// A file restored from the trash carries no document id, so it comes back as
// a new file; one that stays where it is keeps its id and its record.
bool LocalDeleteFile::trashFile(const LocalFilePtr &local)
{
    const QString path = local->fullPath();
    setSubject(nativePath(path));
    // A file already gone from disk is only detached from the tree, with no notification.
    if (PathPresence::somethingAt(path)) {
        const QString id = readAlternateStream(path, StreamName::DocumentId);
        removeAlternateStream(path, StreamName::DocumentId);
        beforeFileChange(path);
        if (!trash(path)) {
            // An empty id means the file bore none, so nothing is written back.
            if (!id.isEmpty())
                writeAlternateStream(path, StreamName::DocumentId, id);
            done(VStatus(VStatus::LocalFileError, QString()),
                 QStringLiteral("%1 error: can't trash file %2")
                     .arg(name(), LocalFile::toString(local)));
            return false;
        }
        clearError(nativePath(path));
        notify(SyncEventCode::LocalFileDeleted, nativePath(path));
    }
    if (const LocalFilePtr parent = local->parent())
        parent->removeChild(local);
    return true;
}
