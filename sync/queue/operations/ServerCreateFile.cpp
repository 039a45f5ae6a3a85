/*
 * Uploads a local file that has no document yet and records the document it produces. run either
 * takes a document a transfer worker already created ahead, through recordCreatedAhead, or makes
 * the upload itself: it checks that the file is still a regular file, checks its name and free
 * space, opens it and transfers it. Both paths end in recordDocument, which writes the document id
 * into an alternate stream, adds the document to the listed content and a new record to the known
 * parent folder, and binds that record to the local file.
 */
#include "sync/queue/operations/ServerCreateFile.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/fs/OwnedFd.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/SendAhead.h"
#include "sync/queue/SyncQueue.h"

#include <QFile>

#include <fcntl.h>

QueueOperation::Outcome ServerCreateFile::run()
{
    const LocalFilePtr &local = item().localFile;
    if (!local)
        return done(VStatus(), QStringLiteral("%1 error: no local file to upload").arg(name()));
    // Checked before the size and on-disk tests, so a document created ahead is recorded even when
    // the file has since emptied or gone; recordCreatedAhead handles those cases itself.
    if (const std::optional<CreatedAhead> created = queue().takeCreatedAhead(item()))
        return recordCreatedAhead(*created);
    // An empty file finishes with only a log line: no request is made and no record is bound to
    // it.
    if (local->size() == 0) {
        return done(VStatus(), QStringLiteral("%1 info: not uploading empty file %2")
                                   .arg(name(), LocalFile::toString(local)));
    }
    // A link put in the file's place is not the file that was taken in. A
    // file the user removed before its turn is no failure: nothing is sent.
    if (const FileStat disk = fileUtils().stat(local->fullPath()); !disk.isFile || disk.isLink) {
        return done(VStatus(),
                    QStringLiteral("%1 info: file removed: %2").arg(name(), local->fullPath()));
    }
    // What the name rule keeps other computers from downloading stays here.
    setSubject(nativePath(local->fullPath()));
    if (!checkName(local->fullPath(), local->name()))
        return Outcome::Finished;
    beforeFileChange(local->fullPath());
    const LocalFilePtr parentItem = local->parent();
    // A file with no parent item finishes quietly, with no status and no log line.
    if (!parentItem)
        return done();
    const FolderPtr parent = parentItem->folder();
    if (!parent) {
        // Its folder is not on the server yet: the file is not sent, and
        // waits with the folder for the next try.
        waitForRetry();
        return done(VStatus(), QStringLiteral("%1 error: can't find parent webfolder %2")
                                   .arg(name(), LocalFile::toString(local)));
    }
    Destination destination;
    destination.path = local->fullPath();
    destination.size = local->size();
    // Only path, size and the place are filled here; setPlace turns the parent folder into room
    // id, parent id and parent type.
    setPlace(destination, parent);
    setSubject(nativePath(destination.path));
    if (!hasRoomForCopy(destination.size, destination.path))
        return Outcome::Finished;
    notify(SyncEventCode::UploadStarted, nativePath(destination.path));
    // Opened before the transfer, so the descriptor still names the file the upload read if the
    // user moves it meanwhile. O_NOFOLLOW makes a link put in its place fail to open. ::open
    // returns -1 on failure, and recordDocument then writes the id by path.
    const OwnedFd original(::open(QFile::encodeName(destination.path).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Result result = transfer(destination);
    // failed() decides between Keep and Finished from the result, so a multipart upload that can
    // resume keeps its item.
    if (!result.document) {
        return failed(result, QStringLiteral("%1 error: couldn't upload file %2 (%3)")
                                  .arg(name(), LocalFile::toString(local), destination.path));
    }
    recordDocument(result.document, parent, true, original.get());
    return done();
}

QueueOperation::Outcome ServerCreateFile::recordCreatedAhead(const CreatedAhead &created)
{
    const LocalFilePtr &local = item().localFile;
    const QString path = local->fullPath();
    setSubject(nativePath(path));
    const LocalFilePtr parentItem = local->parent();
    const FolderPtr parent = parentItem ? parentItem->folder() : FolderPtr();
    if (!parent) {
        return done(VStatus(), QStringLiteral("%1 error: can't find parent webfolder %2")
                                   .arg(name(), LocalFile::toString(local)));
    }
    beforeFileChange(path);
    notify(SyncEventCode::UploadStarted, nativePath(path));
    // A removed file gets its record but no stream, since there is no file left to write it on.
    const bool removed = created.since == SinceSent::Removed;
    const FilePtr record = recordDocument(created.document, parent, !removed);
    if (removed) {
        log(QStringLiteral("%1 info: %2 was removed after it was sent ahead")
                .arg(name(), LocalFile::toString(local)));
    } else if (created.since == SinceSent::Changed) {
        log(QStringLiteral("%1 info: %2 changed after it was sent ahead; sending a new revision")
                .arg(name(), path));
        // The record is made first, so the newer bytes go up as a revision of the document already
        // created rather than as a second new file.
        queue().queueNewRevision(record);
    }
    return done();
}

FilePtr ServerCreateFile::recordDocument(const FilePtr &document, const FolderPtr &parent,
                                         bool onDisk, int original)
{
    const LocalFilePtr &local = item().localFile;
    const QString path = local->fullPath();
    clearError(nativePath(path));
    // The open descriptor is preferred over the path; the path is used only when no descriptor was
    // opened or the open failed.
    if (onDisk && original >= 0)
        writeAlternateStream(original, StreamName::DocumentId, document->documentId());
    else if (onDisk)
        writeAlternateStream(path, StreamName::DocumentId, document->documentId());
    // listed() may be null or may not hold the same folder; then the document is only logged and
    // not added to the listed content.
    if (const FolderPtr listedParent = listed() ? listed()->findSameFolder(parent) : FolderPtr())
        listedParent->addFile(document);
    else
        log(QStringLiteral("%1 info: no listed folder for %2")
                .arg(name(), Folder::toString(parent)));
    // Built from the server's document, but it takes the local name and modification date, so the
    // record matches the file as it is on disk.
    const FilePtr record = File::recordOf(*document);
    record->setFilename(local->name());
    record->setDate(local->lastModifiedUtc());
    parent->addFile(record);
    saveNewFile();
    afterFileChange(path);
    notify(SyncEventCode::ServerFileCreated, nativePath(path));
    addPendingForward(record);
    local->setFile(record);
    return record;
}
