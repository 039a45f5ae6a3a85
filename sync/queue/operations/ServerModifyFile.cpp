#include "sync/queue/operations/ServerModifyFile.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"

QueueOperation::Outcome ServerModifyFile::run()
{
    const FilePtr &record = item().file;
    const LocalFilePtr local = record ? record->localFile() : LocalFilePtr();
    if (!local) {
        return done(VStatus(), QStringLiteral("%1 error: can't find localfile %2")
                                   .arg(name(), File::toString(record)));
    }
    if (local->size() == 0) {
        return done(VStatus(), QStringLiteral("%1 info: not uploading empty file %2")
                                   .arg(name(), LocalFile::toString(local)));
    }
    const QString path = local->fullPath();
    beforeFileChange(path);
    const FilePtr listedRecord = listed() ? listed()->findFile(record->documentId()) : FilePtr();
    local->refresh();
    if (!local->isFile())
        return done(VStatus(), QStringLiteral("%1 error: file removed: %2").arg(name(), path));
    carryDocumentId(path);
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
    destination.previousRevisionId = record->id();
    const Result result = transfer(destination);
    if (!result.document) {
        if (result.status.code() == VStatus::NotSupported && listedRecord)
            listedRecord->setFlags(listedRecord->flags() & ~FileFlags::Updatable);
        return failed(result, QStringLiteral("%1 error: couldn't upload new revision of %2 (%3)")
                                  .arg(name(), File::toString(record), path));
    }
    recordRevision(result.document, listedRecord, local);
    return done();
}

// The bytes about to go up become the document's: the file carries its id
// from now on, so that a rename or move of it, even one a rescan finds after
// a stop, takes the document along. A file written anew at the document's
// name, or saved by an editor through a new file, came without it.
void ServerModifyFile::carryDocumentId(const QString &path) const
{
    const QString documentId = item().file->documentId();
    if (readAlternateStream(path, StreamName::DocumentId) != documentId)
        writeAlternateStream(path, StreamName::DocumentId, documentId);
}

// The listed record takes the server's answer and the known record follows
// it, with the local file's name and time.
void ServerModifyFile::recordRevision(const FilePtr &revision, const FilePtr &listedRecord,
                                      const LocalFilePtr &local)
{
    const FilePtr &record = item().file;
    const QString path = local->fullPath();
    clearError(nativePath(path));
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
    record->setFilename(local->name());
    if (record->checksum().isEmpty())
        record->setChecksum(fileUtils().getChecksum(path));
    save();
    notify(SyncEventCode::ServerFileChanged, nativePath(path));
    afterFileChange(path);
    addPendingForward(record);
}
