/*
 * Applies a server rename or move of a known document to its local file. run finds the record and
 * its local item, then the destination folder and its local item. It then takes up to two steps,
 * each through relocateInto and each saved: a rename where the file stands, then a move. When the
 * new name is taken beside the file, the rename goes straight into the destination instead.
 * relocateInto checks the name, asks a known occupant to make way, checks clashes on disk, and
 * then calls relocate.
 */
#include "sync/queue/operations/LocalRenameFile.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalRenameFile::run()
{
    const FilePtr &listed = item().file;
    const FilePtr record = listed ? known().findFile(listed->documentId()) : FilePtr();
    const LocalFilePtr local = record ? record->localFile() : LocalFilePtr();
    if (!local || !local->parent()) {
        return done(VStatus(), QStringLiteral("%1 error: no known local file for %2")
                                   .arg(name(), File::toString(listed)));
    }
    const FolderPtr destination =
        known().findParentFolder(listed->parentId(), listed->parentType());
    const LocalFilePtr destinationLocal = destination ? destination->localFile() : LocalFilePtr();
    beforeFileChange(local->fullPath());
    if (!destinationLocal || queue().setAside().contains(local) ||
        queue().isSetAside(destinationLocal)) {
        return done(VStatus(),
                    QStringLiteral("%1 error: can't find destination localfile or is "
                                   "inside conflicts %2 (%3) ")
                        .arg(name(), File::toString(record), Folder::toString(destination)));
    }
    const QString &newName = listed->filename();
    // For example, a file renamed a→b and moved from X to Y, with b free in X, is renamed inside X
    // and then moved to Y. With b taken in X, it goes to Y as b at once, and the second step finds
    // it already there.
    const bool renamed = !namesEqual(newName, record->filename());
    const bool moved = local->parent() != destinationLocal;
    // Its new name is taken in its folder, perhaps by the very folder it
    // moves into: it reaches its new place under its new name in one step.
    const bool inOneStep = renamed && moved && nameTakenBeside(local, newName);
    if (renamed) {
        if (!relocateInto(inOneStep ? destinationLocal : local->parent(), record, local))
            return Outcome::Finished;
        record->setFilename(newName);
        // The record follows the local item into its new folder straight away, so the saved state
        // matches the disk after this step.
        if (inOneStep)
            destination->takeFile(record);
        save();
    }
    // The parent is read again rather than using moved, because a one-step rename has already put
    // the file in the destination.
    if (local->parent() != destinationLocal) {
        if (!relocateInto(destinationLocal, record, local))
            return Outcome::Finished;
        destination->takeFile(record);
        save();
    }
    afterFileChange(local->fullPath());
    return done();
}

bool LocalRenameFile::relocateInto(const LocalFilePtr &parent, const FilePtr &record,
                                   const LocalFilePtr &local)
{
    const QString &newName = item().file->filename();
    const QString target = VPath::join(parent->fullPath(), newName);
    setSubject(nativePath(target));
    if (!checkName(target, newName))
        return false;
    const LocalFilePtr occupant = engine().findLocalFile(target);
    if (occupant && !makeWayFor(occupant, local)) {
        // The other item may leave later: the rename is tried again soon.
        waitForRetry();
        // The error is reported after waitForRetry, so this attempt ends while the item is queued
        // again.
        done(VStatus(), QStringLiteral("%1 error: a localfile already exists at %2 (%3)")
                            .arg(name(), target, File::toString(record)));
        return false;
    }
    if (clashesOnDisk(parent->fullPath(), newName, local->name()))
        return false;
    // Whatever is at the target, known or not, stays: the rename fails.
    const QString failure = parent == local->parent()
                                ? QStringLiteral("%1 error: can't rename file %2 to %3 (%4)")
                                : QStringLiteral("%1 error: can't rename %2 to %3 (%4)");
    return relocate(local, parent, newName, SyncEventCode::LocalFileChanged,
                    failure.arg(name(), local->fullPath(), target, File::toString(record)));
}
