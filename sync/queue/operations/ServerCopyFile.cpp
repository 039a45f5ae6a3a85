#include "sync/queue/operations/ServerCopyFile.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/DiskStamp.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

#include <QDateTime>
#include <QFileInfo>

QueueOperation::Outcome ServerCopyFile::run()
{
    const FilePtr &source = item().file;
    const LocalFilePtr &local = item().localFile;
    const RoomPtr sourceRoom = source ? source->room() : RoomPtr();
    if (!sourceRoom || !local || !local->parent()) {
        return done(VStatus(),
                    QStringLiteral("%1 error: null parent, bad %2 %3")
                        .arg(name(), File::toString(source), LocalFile::toString(local)));
    }
    const FolderPtr destination = local->parent()->folder();
    const FolderPtr listedDestination =
        destination && listed() ? listed()->findSameFolder(destination) : FolderPtr();
    if (!listedDestination) {
        return done(VStatus(), QStringLiteral("%1 error: no dest web folder for copy to %2")
                                   .arg(name(), LocalFile::toString(local)));
    }
    if (!holdsListedBytes()) {
        return done(VStatus(),
                    QStringLiteral("%1 info: %2 no longer holds the bytes of %3")
                        .arg(name(), LocalFile::toString(local), File::toString(source)));
    }
    // The copy is a new document under the user's name: the name rule of a
    // new upload applies, and a refusal reads as one.
    setReportedKind(QueueItemKind::ServerCreateFile);
    setSubject(nativePath(local->fullPath()));
    if (!checkName(local->fullPath(), local->name()))
        return Outcome::Finished;
    const RoomPtr destinationRoom = destination->room();
    const QString destinationId = destination->isRoot()
                                      ? (destinationRoom ? destinationRoom->id() : QString())
                                      : destination->id();
    const int destinationType = destination->isRoot() ? ParentType::Room : ParentType::Folder;
    const std::optional<QString> token = recordCopyIntent(destinationId, destinationType);
    if (!token)
        return Outcome::Finished;
    const QString path = nativePath(local->fullPath());
    notify(SyncEventCode::UploadStarted, path);
    FilePtr copy;
    const VStatus status = connection().copyFile(source->documentId(), sourceRoom->id(),
                                                 destinationId, destinationType, copy);
    if (!status.isOk() || !copy) {
        requestFailed(*token, status);
        log(QStringLiteral("%1 error: couldn't copy %2 to %3")
                .arg(name(), File::toString(source), LocalFile::toString(local)));
        // The user sees the texts of a new file that could not be sent.
        engine().reportError(status, path, static_cast<int>(QueueItemKind::ServerCreateFile));
        noteRetry(status);
        return Outcome::Finished;
    }
    answered(*token);
    const bool named = nameCopy(copy, destinationRoom, path);
    recordCopy(copy, destination, listedDestination, named);
    return done();
}

// Records the copy before it is asked for, with the bytes the server copies
// (which the local file holds) and the file's time and inode as they are
// now: a stop or a kill that cuts off the answer leaves the copy the service
// made known for the file at the next start. Nothing when the disk refused
// it, with the failure reported.
std::optional<QString> ServerCopyFile::recordCopyIntent(const QString &destinationId,
                                                        int destinationType) const
{
    const FilePtr &source = item().file;
    const LocalFilePtr &local = item().localFile;
    const FilePtr current = listed() ? listed()->findFile(source->documentId()) : FilePtr();
    const File &copied = current && !current->checksum().isEmpty() ? *current : *source;
    const quint64 inode = DiskStamp::at(local->fullPath()).inode;
    const QString date = QFileInfo(local->fullPath()).lastModified().toUTC().toString(Qt::ISODate);
    const std::optional<QString> token = queue().aheadCompletions().intendCopy(
        source->documentId(), local->fullPath(), destinationId, destinationType, copied.size(),
        copied.checksum(), date, inode);
    if (!token) {
        done(VStatus(VStatus::LocalFileError, QString()),
             QStringLiteral("%1 error: couldn't record the copy of %2 before sending it")
                 .arg(name(), local->fullPath()));
    }
    return token;
}

// The server names a copy after its source. The name the user gave the file
// must reach the document too: a known record under a name the server does
// not have reads as a rename on the server in the next pass, which would put
// the old name back on disk.
bool ServerCopyFile::nameCopy(const FilePtr &copy, const RoomPtr &room, const QString &path)
{
    const LocalFilePtr &local = item().localFile;
    if (copy->filename() == local->name())
        return true;
    const VStatus status = connection().updateFile(copy, copy->id(), copy->documentId(),
                                                   room ? room->id() : QString(), local->name());
    if (status.isOk())
        return true;
    log(QStringLiteral("%1 error: couldn't rename file %2")
            .arg(name(), LocalFile::toString(local)));
    engine().reportError(status, path, static_cast<int>(QueueItemKind::ServerRenameFile));
    return false;
}

// The server copies the document's current revision, which may be newer
// than the bytes of the local file (a revision whose download failed, or a
// copy made before the revision came down): such a copy would put other
// bytes beside the local file. The next pass sees the file again.
bool ServerCopyFile::holdsListedBytes() const
{
    const FilePtr &source = item().file;
    const FilePtr current = listed() ? listed()->findFile(source->documentId()) : FilePtr();
    if (!current || current->checksum().isEmpty())
        return true;
    const LocalFilePtr &local = item().localFile;
    return fileUtils().stat(local->fullPath()).size == current->size() &&
           fileUtils().getChecksum(local->fullPath()) == current->checksum();
}

// The server copies the source's current revision, which another device
// may have replaced after this pass read the listing: such a copy holds
// bytes the local file never held, and its record must not say they agree.
bool ServerCopyFile::holdsSourceBytes(const File &copy) const
{
    const FilePtr &source = item().file;
    if (copy.size() >= 0 && copy.size() != source->size())
        return false;
    return copy.checksum().isEmpty() || copy.checksum() == source->checksum();
}

FilePtr ServerCopyFile::newRecord(const FilePtr &copy, bool named) const
{
    const FilePtr &source = item().file;
    const LocalFilePtr &local = item().localFile;
    const FilePtr record = File::create();
    const bool sameBytes = holdsSourceBytes(*copy);
    // Other bytes in the copy: the record holds them, so that the local
    // file's own bytes go up as its next revision. An empty file never goes
    // up; its record holds the revision of the source it came from instead,
    // so that the copy's bytes come down over it.
    const bool keepsSourceRevision = !sameBytes && source->size() == 0;
    if (keepsSourceRevision || copy->checksum().isEmpty())
        record->setChecksum(source->checksum());
    else
        record->setChecksum(copy->checksum());
    const bool copySized = !sameBytes && !keepsSourceRevision && copy->size() >= 0;
    record->setSize(copySized ? copy->size() : source->size());
    record->setDate(local->lastModifiedUtc());
    // A copy still under its source's name is known by that name, so that
    // the next pass asks the server again for the user's name.
    record->setFilename(named || copy->filename().isEmpty() ? local->name() : copy->filename());
    record->setDocumentId(copy->documentId());
    record->setId(keepsSourceRevision ? source->id() : copy->id());
    record->setRevision(keepsSourceRevision ? source->revision() : copy->revision());
    return record;
}

void ServerCopyFile::recordCopy(const FilePtr &copy, const FolderPtr &destination,
                                const FolderPtr &listedDestination, bool named)
{
    const FilePtr &source = item().file;
    const LocalFilePtr &local = item().localFile;
    const FilePtr record = newRecord(copy, named);
    // The document's own file moved into another room: the original is
    // no longer on this disk, and the next pass brings it down again. Its
    // removal from its place never goes up: a file the user wrote there
    // meanwhile is the original's next revision.
    if (local->file() == source) {
        queue().noteDeletionIgnored(source);
        if (const FolderPtr folder = source->folder())
            folder->removeFile(source);
        save();
    }
    writeAlternateStream(local->fullPath(), StreamName::DocumentId, record->documentId());
    listedDestination->addFile(copy);
    destination->addFile(record);
    save();
    local->setFile(record);
    addPendingForward(record);
    notify(SyncEventCode::ServerFileCreated, nativePath(local->fullPath()));
    afterFileChange(local->fullPath());
}
