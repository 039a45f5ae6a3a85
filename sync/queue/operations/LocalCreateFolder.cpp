#include "sync/queue/operations/LocalCreateFolder.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/PathPresence.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

QueueOperation::Outcome LocalCreateFolder::run()
{
    const FolderPtr &listedFolder = item().folder;
    const FolderPtr parent =
        known().findParentFolder(listedFolder->parentId(), listedFolder->parentType());
    if (!parent) {
        return done(
            VStatus(),
            QStringLiteral("%1 error: no corresponding parent web folder to serverfolder=%2")
                .arg(name(), Folder::toString(listedFolder)));
    }
    const LocalFilePtr parentLocal = parent->localFile();
    if (!parentLocal || queue().isSetAside(parentLocal)) {
        return done(VStatus(),
                    QStringLiteral("%1 error: no parent localfile or is inside conflicts %2")
                        .arg(name(), Folder::toString(parent)));
    }
    const QString target = VPath::join(parentLocal->fullPath(), listedFolder->name());
    setSubject(nativePath(target));
    if (!checkName(target, listedFolder->name()))
        return Outcome::Finished;
    // A file or folder that leaves later in this queue leaves the place now:
    // nothing would bring the folder down once it has gone.
    const LocalFilePtr occupant = engine().findLocalFile(target);
    if ((occupant && !makeWayFor(occupant)) || PathPresence::somethingAt(target)) {
        return done(VStatus(),
                    QStringLiteral("%1 error: directory at %2 already exists").arg(name(), target));
    }
    if (clashesOnDisk(parentLocal->fullPath(), listedFolder->name()))
        return Outcome::Finished;
    // What waits aside to move into the folder, perhaps the occupant itself,
    // knows where to go before the folder is there.
    if (!queue().movedAside().folderComing(listedFolder->id(), target)) {
        return done(VStatus(VStatus::LocalFileError, QString()),
                    QStringLiteral("%1 error: couldn't record where the items waiting for %2 go")
                        .arg(name(), target));
    }
    // The folder bears its id and its record is saved before it takes its
    // place: a run killed at any moment leaves it known at its next start
    // for the server's folder, wherever the user took it since.
    FolderPtr folder;
    const bool made = makeFolderRecordedFirst(
        target, StreamName::FolderId, listedFolder->id(), [&] { folder = recordFolder(parent); },
        [&] {
            parent->removeFolder(folder);
            save();
        });
    if (!made)
        return cannotCreate(parent, parentLocal);
    placeFolder(folder, parentLocal, target);
    return done();
}

QueueOperation::Outcome LocalCreateFolder::cannotCreate(const FolderPtr &parent,
                                                        const LocalFilePtr &parentLocal) const
{
    return done(VStatus(VStatus::LocalFileError, QString()),
                QStringLiteral("%1 error: directory %2 can't be created in %3 (%4)")
                    .arg(name(), Folder::toString(item().folder), Folder::toString(parent),
                         parentLocal->fullPath()));
}

FolderPtr LocalCreateFolder::recordFolder(const FolderPtr &parent) const
{
    const FolderPtr &listedFolder = item().folder;
    const FolderPtr folder = Folder::create();
    folder->setName(listedFolder->name());
    folder->setId(listedFolder->id());
    parent->addFolder(folder);
    save();
    return folder;
}

void LocalCreateFolder::placeFolder(const FolderPtr &folder, const LocalFilePtr &parentLocal,
                                    const QString &target) const
{
    clearError(nativePath(target));
    const LocalFilePtr local = LocalFile::create();
    local->setName(folder->name());
    parentLocal->addChild(local);
    notify(SyncEventCode::LocalFolderCreated, nativePath(local->fullPath()));
    local->setFolder(folder);
}
