/*
 * Uploads a known document's changed local content as a new revision and records the server's
 * answer. run() first checks that the local file still exists and is not empty. It then fills a
 * Destination from the known record and hands it to the shared transfer, with the record's id as
 * the revision being replaced. On failure, the shared failed() reports it. On success,
 * recordRevision updates the listed record from the answer and the known record from that, then
 * saves, notifies and queues the record for forwarding.
 */
#include "sync/queue/operations/ServerModifyFile.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/fs/OwnedFd.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"

#include <QFile>

#include <fcntl.h>

QueueOperation::Outcome ServerModifyFile::run()
{
    const FilePtr &record = item().file;
    const LocalFilePtr local = record ? record->localFile() : LocalFilePtr();
    if (!local) {
        return done(VStatus(), QStringLiteral("%1 error: can't find localfile %2")
                                   .arg(name(), File::toString(record)));
    }
    // An empty local file ends the item as done with only an info line, so an empty file is never
    // sent as a revision.
    if (local->size() == 0) {
        return done(VStatus(), QStringLiteral("%1 info: not uploading empty file %2")
                                   .arg(name(), LocalFile::toString(local)));
    }
    const QString path = local->fullPath();
    // beforeFileChange runs with the path before any further step; in this file its counterpart
    // afterFileChange is reached only through recordRevision, after a successful upload.
    beforeFileChange(path);
    // The listed counterpart is found by document id and may be null, either because there is no
    // listing or because the listing lacks the document; every later use checks it.
    const FilePtr listedRecord = listed() ? listed()->findFile(record->documentId()) : FilePtr();
    // Refreshing here makes the existence check, the room check and the Destination size use the
    // file's current state rather than the stored one.
    local->refresh();
    if (!local->isFile())
        return done(VStatus(), QStringLiteral("%1 error: file removed: %2").arg(name(), path));
    setSubject(nativePath(path));
    if (!hasRoomForCopy(local->size(), path))
        return Outcome::Finished;
    notify(SyncEventCode::UploadStarted, nativePath(path));
    Destination destination;
    destination.path = path;
    destination.size = local->size();
    const RoomPtr room = record->room();
    destination.roomId = room ? room->id() : QString();
    destination.parentId = record->parentId();
    destination.parentType = record->parentType();
    destination.documentId = record->documentId();
    // The known record's current id names the revision this upload supersedes.
    destination.previousRevisionId = record->id();
    // The file sent may be one the user wrote anew at the document's name,
    // which bears no id yet: it takes the document's once the revision is
    // made, wherever the user moves it meanwhile, so that a later move of
    // it reads as the document's move.
    const OwnedFd sent(::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Result result = transfer(destination);
    if (!result.document) {
        // Only a NotSupported status clears the Updatable flag, and only on the listed record; any
        // other failure leaves the flags as they were.
        if (result.status.code() == VStatus::NotSupported && listedRecord)
            listedRecord->setFlags(listedRecord->flags() & ~FileFlags::Updatable);
        return failed(result, QStringLiteral("%1 error: couldn't upload new revision of %2 (%3)")
                                  .arg(name(), File::toString(record), path));
    }
    // The id is written only when the descriptor opened before the upload is valid and the stream
    // holds a different id, so an unchanged stream is left untouched.
    if (sent.get() >= 0 &&
        readAlternateStream(sent.get(), StreamName::DocumentId) != record->documentId())
        writeAlternateStream(sent.get(), StreamName::DocumentId, record->documentId());
    recordRevision(result.document, listedRecord, local);
    return done();
}

// The listed record takes the server's answer and the known record follows
// it, with the local file's name and time.
void ServerModifyFile::recordRevision(const FilePtr &revision, const FilePtr &listedRecord,
                                      const LocalFilePtr &local)
{
    const FilePtr &record = item().file;
    const QString path = local->fullPath();
    clearError(nativePath(path));
    // With a listed record, the known record copies from it after it has taken the answer; without
    // one, it copies straight from the answer.
    const FilePtr source = listedRecord ? listedRecord : revision;
    if (listedRecord) {
        listedRecord->setChecksum(revision->checksum());
        listedRecord->setSize(revision->size());
        listedRecord->setFilename(revision->filename());
        listedRecord->setId(revision->id());
        listedRecord->setRevision(revision->revision());
    } else {
        log(QStringLiteral("%1 info: no listed record for %2").arg(name(), File::toString(record)));
    }
    record->setChecksum(source->checksum());
    record->setSize(source->size());
    record->setId(source->id());
    record->setRevision(source->revision());
    record->setDate(local->lastModifiedUtc());
    // The listed record keeps the server's filename while the known record takes the local name,
    // so the two may differ afterwards.
    record->setFilename(local->name());
    // An empty checksum left by the answer is replaced by one computed from the local file's
    // content.
    if (record->checksum().isEmpty())
        record->setChecksum(fileUtils().getChecksum(path));
    // Saving comes after both records are updated and before the notification and the pending
    // forward.
    save();
    notify(SyncEventCode::ServerFileChanged, nativePath(path));
    afterFileChange(path);
    addPendingForward(record);
}
