#include "sync/engine/local/LocalIntake.h"

#include "core/base/Logger.h"
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/DiskStamp.h"
#include "core/fs/EntryKind.h"
#include "core/fs/FileUtils.h"
#include "core/fs/FolderIcon.h"
#include "core/fs/PathPresence.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/monitor/LocalChange.h"
#include "sync/engine/local/LocalRescan.h"
#include "sync/engine/local/NameClash.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

namespace {
const QString NewTag = QStringLiteral("VSyncFiles::actionProcessNewFile");
const QString ModifiedTag = QStringLiteral("VSyncFiles::actionProcessModifiedFile");
const QString RenamedTag = QStringLiteral("VSyncFiles::actionProcessRenamedFile");
const QString DeletedTag = QStringLiteral("VSyncFiles::actionProcessDeletedFile");

bool isConflictCopy(const QString &path)
{
    return path.contains(SyncRules::conflictCopyPattern());
}

// A download's staging file, or the temporary file of a folder's icon
// settings: the program's own files, which come and go as it writes them.
bool isOwnTemporaryFile(const QString &path)
{
    return path.contains(SyncRules::stagingFilePattern()) || isFolderIconTemporary(path);
}
} // namespace

bool LocalIntake::apply(const LocalChange &change)
{
    const QString path = change.path.absolutePath();
    // The program's own temporary files come and go as it writes: never
    // items of the tree. Renamed onto its target, it is the target that changed.
    if (isOwnTemporaryFile(path))
        return change.type == LocalChange::Renamed
                   ? actionProcessNewFile(change.newPath.absolutePath())
                   : false;
    if (change.type == LocalChange::Renamed && isOwnTemporaryFile(change.newPath.absolutePath()))
        return actionProcessDeletedFile(path);
    switch (change.type) {
    case LocalChange::Added:
        return actionProcessNewFile(path);
    case LocalChange::Modified:
        return actionProcessModifiedFile(path);
    case LocalChange::Removed:
        return actionProcessDeletedFile(path);
    case LocalChange::Renamed:
        return actionProcessRenamedFile(path, change.newPath.absolutePath());
    default:
        return false;
    }
}

bool LocalIntake::actionProcessNewFile(const QString &path)
{
    if (engine_.findExactLocalFile(path))
        return actionProcessModifiedFile(path);
    if (const QString problem = EntryKinds::nameProblem(path); !problem.isEmpty()) {
        log(QStringLiteral("%1 warning: not syncing %2: %3").arg(NewTag, path, problem));
        return false;
    }
    if (vanished(path, NewTag) || isConflictCopy(path) || unsyncable(path, NewTag))
        return false;
    const LocalFilePtr parent = engine_.findExactLocalFile(VPath::dirName(path));
    if (!parent) {
        log(QStringLiteral("%1 error: no parent found for %2").arg(NewTag, path));
        return false;
    }
    const LocalFilePtr item = LocalFile::create();
    item->setName(VPath::fileName(path));
    parent->addChild(item);
    if (item->isDir()) {
        LocalRescan(engine_).scanLocalTree(item->fullPath());
        pairNewFolder(item, parent);
    } else {
        pairNewFile(item, parent);
        queue_.removeQueuedUpload(item);
    }
    engine_.clearError(engine_.toNativePath(path));
    return true;
}

// A folder put back, or copied in with its ids, finds its server folder
// again, and its contents theirs.
void LocalIntake::pairNewFolder(const LocalFilePtr &item, const LocalFilePtr &parent)
{
    const FolderPtr folder = parent->folder();
    const FolderPtr sub = folder ? folder->findSubFolder(item->name()) : FolderPtr();
    if (!sub || isLeftAlone(item))
        return;
    LocalRescan rescan(engine_);
    rescan.matchById(item);
    rescan.matchByName(item, sub);
}

// The file reappeared where the server still has it.
void LocalIntake::pairNewFile(const LocalFilePtr &item, const LocalFilePtr &parent)
{
    const FolderPtr folder = parent->folder();
    const FilePtr file = folder ? folder->findFile(item->name()) : FilePtr();
    if (file && !file->localFile() && !isLeftAlone(item))
        item->setFile(file);
}

bool LocalIntake::actionProcessDeletedFile(const QString &path)
{
    const LocalFilePtr item = engine_.findExactLocalFile(path);
    if (item && kindChanged(item, path))
        return replaceWithNewKind(item, path, DeletedTag);
    if (!item || PathPresence::somethingAt(path))
        return false;
    const LocalFilePtr parent = item->parent();
    if (parent) {
        parent->removeChild(item);
        pairReplacement(item, parent);
    }
    queue_.removeQueuedUpload(item);
    return true;
}

// Editors that save by renaming the file away, writing a new one under the
// old name and deleting the renamed one: the server item follows the new
// file instead of being deleted.
void LocalIntake::pairReplacement(const LocalFilePtr &removed, const LocalFilePtr &parent)
{
    const FilePtr file = removed->file();
    const FolderPtr folder = file ? FolderPtr() : removed->folder();
    if (!file && !folder)
        return;
    const auto exactChild = [&parent](const QString &name) {
        const LocalFilePtr child = name.isEmpty() ? LocalFilePtr() : parent->findChild(name);
        return child && child->name() == name ? child : LocalFilePtr();
    };
    LocalFilePtr sibling = exactChild(removed->previousName());
    if (!sibling)
        sibling = exactChild(file ? file->filename() : folder->name());
    if (sibling)
        handOver(removed, sibling);
}

// Gives the server item of from to an item of the same kind that has none.
bool LocalIntake::handOver(const LocalFilePtr &from, const LocalFilePtr &to)
{
    if (from->isKnownAsFolder() != to->isKnownAsFolder())
        return false;
    if (const FilePtr file = from->file(); file && !to->file()) {
        to->setFile(file);
        return true;
    }
    if (const FolderPtr folder = from->folder(); folder && !to->folder()) {
        to->setFolder(folder);
        return true;
    }
    return false;
}

bool LocalIntake::actionProcessModifiedFile(const QString &path)
{
    const LocalFilePtr item = engine_.findExactLocalFile(path);
    if (!item)
        return actionProcessNewFile(path);
    // A known item replaced by a link or a special file is gone, as the
    // rescan would find it.
    if (PathPresence::somethingAt(path) && unsyncable(path, ModifiedTag)) {
        if (const LocalFilePtr parent = item->parent())
            parent->removeChild(item);
        queue_.removeQueuedUpload(item);
        return true;
    }
    if (kindChanged(item, path))
        return replaceWithNewKind(item, path, ModifiedTag);
    if (item->isDir() || vanished(path, ModifiedTag))
        return false;
    // Permissions or other attributes alone change nothing that syncs.
    if (!mayHaveNewBytes(item, path))
        return false;
    item->refresh();
    engine_.clearError(engine_.toNativePath(path));
    queue_.removeQueuedUpload(item);
    return true;
}

// A write leaves the file with another size, time or inode than the tree
// holds, unless it fell in the clock tick of the held time or a tool put the
// time back. Then only the change time moved (as it does for permissions
// and attributes alone, the program's own id attributes among them), or, in
// the tick of the held stamp, not even that; the bytes tell, against the
// record of what the server has. The item takes the disk's stamp before they
// are read: a later report of an attribute change is weighed against this
// one, and a write meanwhile leaves another stamp.
bool LocalIntake::mayHaveNewBytes(const LocalFilePtr &item, const QString &path) const
{
    const DiskStamp held = item->stamp();
    const DiskStamp onDisk = DiskStamp::at(path);
    if (!onDisk.sameSizeTimeAndInode(held))
        return true;
    if (onDisk == held && item->settledStamp().isSet())
        return false;
    const FilePtr record = item->file();
    if (!record || record->checksum().isEmpty() || record->size() != held.size)
        return true;
    item->refresh();
    if (!item->stamp().sameSizeTimeAndInode(held))
        return true;
    return engine_.fileUtils()->getChecksum(path) != record->checksum();
}

bool LocalIntake::actionProcessRenamedFile(const QString &oldPath, const QString &newPath)
{
    const LocalFilePtr item = engine_.findExactLocalFile(oldPath);
    if (!item || oldPath == newPath)
        return actionProcessNewFile(newPath);
    if (isConflictCopy(newPath))
        return false;
    // An upload kept from an earlier pass would go on under the old name and
    // place, and the next pass would read that as a rename on the server.
    queue_.removeQueuedUpload(item);
    if (const LocalFilePtr target = engine_.findExactLocalFile(newPath)) {
        // Only an empty folder can be replaced, and only by a folder. The
        // tree says what the item was: the disk no longer has it at its old
        // path.
        if (target->isKnownAsFolder() && item->isKnownAsFolder() && !item->room() &&
            !target->room())
            return replaceFolder(item, target);
        if (const LocalFilePtr parent = item->parent())
            parent->removeChild(item);
        handOver(item, target);
        if (target->isDir())
            return landOnFolder(item, target);
        return actionProcessModifiedFile(newPath);
    }
    const LocalFilePtr newParent = engine_.findExactLocalFile(VPath::dirName(newPath));
    if (!newParent) {
        log(QStringLiteral("%1 error: no parent found for %2").arg(RenamedTag, newPath));
        return false;
    }
    if (const LocalFilePtr parent = item->parent())
        parent->removeChild(item);
    item->setName(VPath::fileName(newPath));
    newParent->addChild(item);
    return true;
}

// A folder renamed onto an empty one, as a file manager's "replace" does: it
// is the same folder at a new place, so it keeps its server folder and the
// server sees a move; the folder it replaced is gone. One that has no server
// folder yet takes the replaced one's, so that its content goes there.
bool LocalIntake::replaceFolder(const LocalFilePtr &item, const LocalFilePtr &target)
{
    const LocalFilePtr newParent = target->parent();
    if (!newParent)
        return false;
    handOver(target, item);
    newParent->removeChild(target);
    if (const LocalFilePtr parent = item->parent())
        parent->removeChild(item);
    item->setName(target->name());
    newParent->addChild(item);
    LocalRescan(engine_).scanLocalTree(item->fullPath());
    return true;
}

// A room folder renamed onto an existing (empty) one: its content is now the
// target's. The items move over with their links, and the disk has the last
// word on what the target holds.
bool LocalIntake::landOnFolder(const LocalFilePtr &item, const LocalFilePtr &target)
{
    for (const LocalFilePtr &child : item->children())
        target->addChild(child);
    LocalRescan(engine_).scanLocalTree(target->fullPath());
    return true;
}

bool LocalIntake::kindChanged(const LocalFilePtr &item, const QString &path) const
{
    const EntryKind kind = EntryKinds::at(path);
    return EntryKinds::isSyncable(kind) && (kind == EntryKind::Folder) != item->isKnownAsFolder();
}

// A folder replaced by a file of the same name, or a file by a folder: the
// old item is deleted locally and the new one is new, so that the rules for
// those settle it (the server item comes back, the new item is kept beside
// it under a conflict name).
bool LocalIntake::replaceWithNewKind(const LocalFilePtr &item, const QString &path,
                                     const QString &tag)
{
    log(QStringLiteral("%1 info: %2 is no longer a %3: the old item counts as deleted")
            .arg(tag, path,
                 item->isKnownAsFolder() ? QStringLiteral("folder") : QStringLiteral("file")));
    if (const LocalFilePtr parent = item->parent())
        parent->removeChild(item);
    queue_.removeQueuedUpload(item);
    actionProcessNewFile(path);
    return true;
}

// Editors write through temporary files that are often gone again before
// the change is applied; only other vanished items are worth a line.
bool LocalIntake::vanished(const QString &path, const QString &tag) const
{
    if (PathPresence::somethingAt(path))
        return false;
    if (!path.endsWith(QStringLiteral(".tmp")))
        log(QStringLiteral("%1 error: file info could not be read: %2").arg(tag, path));
    return true;
}

bool LocalIntake::unsyncable(const QString &path, const QString &tag) const
{
    const EntryKind kind = EntryKinds::at(path);
    if (EntryKinds::isSyncable(kind))
        return false;
    if (engine_.noticeUnsynced(path))
        log(QStringLiteral("%1 info: not syncing %2 %3").arg(tag, EntryKinds::name(kind), path));
    return true;
}

bool LocalIntake::isLeftAlone(const LocalFilePtr &item) const
{
    return engine_.isNameClashLeftAlone(item);
}

void LocalIntake::log(const QString &line) const
{
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
