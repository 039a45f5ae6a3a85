/*
 * Replaces the local file of a known document with the newest listed revision. run finds the
 * record by document id and refuses a file that is set aside or inside a set-aside folder. It
 * checks the name and free space, then downloads only while the file is unchanged as seenState
 * describes it. recordRevision copies id, size, checksum and revision from the listing, then
 * rereads date and size from disk and saves.
 */
#include "sync/queue/operations/LocalModifyFile.h"

#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalModifyFile::run()
{
    if (!hasListedSize())
        return done();
    const FilePtr record = known().findFile(item().file->documentId());
    const LocalFilePtr local = record ? record->localFile() : LocalFilePtr();
    if (!local) {
        return done(
            VStatus(),
            QStringLiteral("%1 error: no such localfile %2").arg(name(), File::toString(record)));
    }
    beforeFileChange(local->fullPath());
    // The file itself is looked up in the set-aside list, and its parent through isSetAside.
    if (queue().setAside().contains(local) || queue().isSetAside(local->parent())) {
        return done(VStatus(), QStringLiteral("%1 error: conflict or inside conflicts %2")
                                   .arg(name(), LocalFile::toString(local->parent())));
    }
    const QString target = local->fullPath();
    setSubject(nativePath(target));
    if (!checkName(target, local->name()))
        return Outcome::Finished;
    if (!checkFreeSpace(target, item().file->size(), target))
        return Outcome::Finished;
    if (!download(target, seenState(record, local),
                  QStringLiteral("%1 error: failed opening/downloading %2")))
        return Outcome::Finished;
    // download has already reported any failure, so a record is only updated after the new bytes
    // landed.
    recordRevision(record, local);
    return done();
}

// The file as the build saw it; the cached state of the item when the build
// left none.
ReplaceCondition LocalModifyFile::seenState(const FilePtr &record, const LocalFilePtr &local) const
{
    const LocalFileState &seen = item().seenLocally;
    if (seen.isKnown())
        return ReplaceCondition::unchanged(seen.stamp, seen.sha1);
    return ReplaceCondition::unchanged(local->stamp(), record->checksum());
}

void LocalModifyFile::recordRevision(const FilePtr &record, const LocalFilePtr &local)
{
    const FilePtr &listed = item().file;
    const QString target = local->fullPath();
    clearError(nativePath(target));
    record->setId(listed->id());
    record->setSize(listed->size());
    record->setChecksum(listed->checksum());
    record->setRevision(listed->revision());
    // The listed checksum is kept when present. Only an empty one is computed from the downloaded
    // file.
    if (record->checksum().isEmpty())
        record->setChecksum(fileUtils().getChecksum(target));
    // The item is refreshed first, so the date and size saved are those on disk after the
    // download. The disk size replaces the listed size set above.
    local->refresh();
    record->setDate(local->lastModifiedUtc());
    record->setSize(local->size());
    save();
    notify(SyncEventCode::LocalFileChanged, nativePath(target));
}
