#include "sync/queue/operations/LocalRenameFile.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "sync/engine/VSyncFiles.h"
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
    if (!namesEqual(listed->filename(), record->filename()) && !renameInPlace(record, local))
        return Outcome::Finished;
    if (local->parent() != destinationLocal &&
        !moveInto(record, local, destination, destinationLocal))
        return Outcome::Finished;
    afterFileChange(local->fullPath());
    return done();
}

bool LocalRenameFile::acceptsTarget(const QString &folderPath, const QString &target,
                                    const FilePtr &record, const LocalFilePtr &local)
{
    const QString &newName = item().file->filename();
    setSubject(nativePath(target));
    if (!checkName(target, newName))
        return false;
    if (engine().findLocalFile(target)) {
        done(VStatus(), QStringLiteral("%1 error: a localfile already exists at %2 (%3)")
                            .arg(name(), target, File::toString(record)));
        return false;
    }
    return !clashesOnDisk(folderPath, newName, local->name());
}

bool LocalRenameFile::renameInPlace(const FilePtr &record, const LocalFilePtr &local)
{
    const QString &newName = item().file->filename();
    const QString parentPath = local->parent()->fullPath();
    const QString target = VPath::join(parentPath, newName);
    if (!acceptsTarget(parentPath, target, record, local))
        return false;
    // Whatever is at the target, known or not, stays: the rename fails.
    if (!renameOnDisk(local->fullPath(), target)) {
        done(VStatus(VStatus::LocalFileError, QString()),
             QStringLiteral("%1 error: can't rename file %2 to %3 (%4)")
                 .arg(name(), local->fullPath(), target, File::toString(record)));
        return false;
    }
    clearError(nativePath(target));
    const QString oldPath = nativePath(local->fullPath());
    local->setName(newName);
    local->refresh();
    notify(SyncEventCode::LocalFileChanged, nativePath(local->fullPath()), oldPath);
    record->setFilename(newName);
    save();
    return true;
}

bool LocalRenameFile::moveInto(const FilePtr &record, const LocalFilePtr &local,
                               const FolderPtr &destination, const LocalFilePtr &destinationLocal)
{
    const QString &newName = item().file->filename();
    const QString destinationPath = destinationLocal->fullPath();
    const QString target = VPath::join(destinationPath, newName);
    if (!acceptsTarget(destinationPath, target, record, local))
        return false;
    if (!renameOnDisk(local->fullPath(), target)) {
        done(VStatus(VStatus::LocalFileError, QString()),
             QStringLiteral("%1 error: can't rename %2 to %3 (%4)")
                 .arg(name(), local->fullPath(), target, File::toString(record)));
        return false;
    }
    clearError(nativePath(target));
    const QString oldPath = nativePath(local->fullPath());
    if (local->name() != newName)
        local->setName(newName);
    destinationLocal->addChild(local);
    notify(SyncEventCode::LocalFileChanged, nativePath(local->fullPath()), oldPath);
    destination->takeFile(record);
    save();
    return true;
}
