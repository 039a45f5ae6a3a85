/*
 * Downloads a document that is new on the server into the local folder of its parent, then adds it
 * to the known content. run checks in turn the listed size, the parent folder and its local item,
 * the name, what stands on disk, name clashes and free space. It then notes the intended landing
 * with the ahead completions, downloads, and records. recordDownload ties a fresh local item to
 * the new record, writes the document id into the file's alternate stream and saves.
 */
#include "sync/queue/operations/LocalCreateFile.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/EntryKind.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalCreateFile::run()
{
    // hasListedSize has already logged a negative size, so the item just ends.
    if (!hasListedSize())
        return done();
    const FilePtr &listed = item().file;
    const FolderPtr parent = known().findParentFolder(listed->parentId(), listed->parentType());
    if (!parent) {
        return done(VStatus(), QStringLiteral("%1 error: can't find parent webfolder of server "
                                              "file %2")
                                   .arg(name(), File::toString(listed)));
    }
    const LocalFilePtr parentLocal = parentItem(parent);
    // parentItem logs its own error, so done carries no message here.
    if (!parentLocal)
        return done();
    const FilePtr record = newRecord();
    const QString target = VPath::join(engine().absolutePath(parent->path()), record->filename());
    setSubject(nativePath(target));
    if (!checkName(target, record->filename()))
        return Outcome::Finished;
    // The disk is asked once what stands at the target.
    const EntryKind onDisk = EntryKinds::at(target);
    // A path the known content already holds counts as taken even when the disk reports nothing
    // there.
    const bool known = engine().findLocalFile(target) != nullptr;
    // Only an unknown, non-syncable entry is left quietly. A known path, or a regular file or
    // folder, falls through to the error below.
    if (!known && isUnsyncedEntry(onDisk))
        return leaveUnsyncedEntry(target, onDisk);
    if (known || onDisk != EntryKind::Missing) {
        return done(VStatus(), QStringLiteral("%1 error: a file or localfile already exists at "
                                              "%2 (%3)")
                                   .arg(name(), target, File::toString(listed)));
    }
    if (clashesOnDisk(parentLocal->fullPath(), record->filename()))
        return Outcome::Finished;
    // A file fetched ahead had its room found when its fetch began.
    if (!queue().isFetchedAhead(item(), target) && !checkFreeSpace(target, listed->size(), target))
        return Outcome::Finished;
    // The file may land and the run end before the known content has it:
    // the record beside it says which revision went where.
    const std::optional<QString> landing =
        queue().aheadCompletions().intendLanding(listed, target, parent);
    if (!landing) {
        return done(VStatus(VStatus::LocalFileError, QString()),
                    QStringLiteral("%1 error: couldn't record the download of %2 before placing it")
                        .arg(name(), target));
    }
    // The landing is conditioned on the target still being absent, as the checks above found it.
    const bool landed = download(target, ReplaceCondition::absent(),
                                 QStringLiteral("%1 error: failed downloading %2"));
    if (landed)
        recordDownload(record, parent, parentLocal, target);
    // The intended landing is answered on both outcomes, after the record is saved when the file
    // landed.
    answered(*landing);
    // download has already settled and reported a failure, so only Finished is returned.
    return landed ? done() : Outcome::Finished;
}

bool LocalCreateFile::isUnsyncedEntry(EntryKind onDisk)
{
    // Missing means nothing at the path. Any other kind that is not syncable counts as unsynced.
    return onDisk != EntryKind::Missing && !EntryKinds::isSyncable(onDisk);
}

// The user's link (or FIFO, ...) stays where the document would go, and the
// document stays on the server: named in the log once, not at every pass.
QueueOperation::Outcome LocalCreateFile::leaveUnsyncedEntry(const QString &target,
                                                            EntryKind onDisk) const
{
    if (!engine().noticeUnsynced(target))
        return done();
    return done(
        VStatus(),
        QStringLiteral("%1 info: not syncing %2 %3").arg(name(), EntryKinds::name(onDisk), target));
}

LocalFilePtr LocalCreateFile::parentItem(const FolderPtr &parent) const
{
    const LocalFilePtr local = parent->localFile();
    // A parent folder that conflicts have set aside is treated like a missing one.
    if (local && !queue().isSetAside(local))
        return local;
    log(QStringLiteral("%1 error: can't find parent localfile or inside conflicts %2 (%3)")
            .arg(name(), File::toString(item().file), Folder::toString(parent)));
    return {};
}

FilePtr LocalCreateFile::newRecord() const
{
    return File::recordOf(*item().file);
}

void LocalCreateFile::recordDownload(const FilePtr &record, const FolderPtr &parent,
                                     const LocalFilePtr &parentLocal, const QString &target)
{
    clearError(nativePath(target));
    // A listed record without a checksum gets one computed from the bytes that landed.
    if (record->checksum().isEmpty())
        record->setChecksum(fileUtils().getChecksum(target));
    const LocalFilePtr local = LocalFile::create();
    local->setName(record->filename());
    // The local item joins its parent before the stream write and the notification, so that its
    // fullPath resolves under that parent.
    parentLocal->addChild(local);
    writeAlternateStream(target, StreamName::DocumentId, record->documentId());
    notify(SyncEventCode::LocalFileCreated, nativePath(local->fullPath()));
    local->setFile(record);
    // Date and size are read from the local item, so the record matches the file as it landed
    // rather than the listing.
    record->setDate(local->lastModifiedUtc());
    record->setSize(local->size());
    parent->addFile(record);
    saveNewFile();
    afterFileChange(local->fullPath());
}
