#include "sync/queue/operations/LocalRenameFolder.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "sync/engine/VSyncFiles.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalRenameFolder::run()
{
    const FolderPtr &listedFolder = item().folder;
    const FolderPtr folder = listedFolder ? known().findFolder(listedFolder->id()) : FolderPtr();
    const LocalFilePtr local = folder ? folder->localFile() : LocalFilePtr();
    if (!local || !local->parent()) {
        return done(VStatus(), QStringLiteral("%1 error: no known local folder for %2")
                                   .arg(name(), Folder::toString(listedFolder)));
    }
    const FolderPtr destination =
        known().findParentFolder(listedFolder->parentId(), listedFolder->parentType());
    const LocalFilePtr destinationLocal = destination ? destination->localFile() : LocalFilePtr();
    if (!destinationLocal || queue().setAside().contains(local) ||
        queue().isSetAside(destinationLocal)) {
        return done(
            VStatus(),
            QStringLiteral("%1 error: can't find dest localfile or inside conflicts %2 (%3)")
                .arg(name(), Folder::toString(folder), Folder::toString(destination)));
    }
    if (!namesEqual(listedFolder->name(), folder->name()) && !renameInPlace(folder, local))
        return Outcome::Finished;
    if (local->parent() != destinationLocal &&
        !moveInto(folder, local, destination, destinationLocal))
        return Outcome::Finished;
    return done();
}

bool LocalRenameFolder::acceptsTarget(const QString &folderPath, const QString &target,
                                      const LocalFilePtr &local)
{
    const QString &newName = item().folder->name();
    if (engine().findLocalFile(target))
        return false;
    setSubject(nativePath(target));
    return checkName(target, newName) && !clashesOnDisk(folderPath, newName, local->name());
}

bool LocalRenameFolder::renameInPlace(const FolderPtr &folder, const LocalFilePtr &local)
{
    const QString &newName = item().folder->name();
    const QString parentPath = local->parent()->fullPath();
    const QString target = VPath::join(parentPath, newName);
    if (!acceptsTarget(parentPath, target, local))
        return false;
    if (!renameOnDisk(local->fullPath(), target)) {
        done(VStatus(VStatus::LocalFileError, QString()),
             QStringLiteral("%1 error: can't rename %2 to %3 (%4)")
                 .arg(name(), local->fullPath(), target, Folder::toString(folder)));
        return false;
    }
    clearError(nativePath(target));
    const QString oldPath = nativePath(local->fullPath());
    local->setName(newName);
    local->refreshTree();
    notify(SyncEventCode::LocalFolderMoved, nativePath(local->fullPath()), oldPath);
    folder->setName(newName);
    save();
    return true;
}

bool LocalRenameFolder::moveInto(const FolderPtr &folder, const LocalFilePtr &local,
                                 const FolderPtr &destination, const LocalFilePtr &destinationLocal)
{
    const QString &newName = item().folder->name();
    const QString destinationPath = destinationLocal->fullPath();
    const QString target = VPath::join(destinationPath, newName);
    if (!acceptsTarget(destinationPath, target, local))
        return false;
    if (!renameOnDisk(local->fullPath(), target)) {
        done(VStatus(VStatus::LocalFileError, QString()),
             QStringLiteral("%1 error: can't rename %2 to %3/%4 (%5)")
                 .arg(name(), local->fullPath(), destinationPath, newName,
                      Folder::toString(folder)));
        return false;
    }
    clearError(nativePath(target));
    const QString oldPath = nativePath(local->fullPath());
    if (local->name() != newName)
        local->setName(newName);
    destinationLocal->addChild(local);
    local->refreshTree();
    notify(SyncEventCode::LocalFolderMoved, nativePath(local->fullPath()), oldPath);
    destination->takeFolder(folder);
    save();
    return true;
}
