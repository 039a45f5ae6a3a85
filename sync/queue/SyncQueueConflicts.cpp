/*
 * Runs the conflict rule groups in a fixed order and gives them helpers for matching local items
 * to server records, renaming a losing local item, and checking a file's extension against its
 * room's service. handleQueueConflicts clears the repeat flag, then builds each group in turn over
 * the same queue and flag. The first group whose apply returns true ends the pass, and the flag is
 * left as the groups set it.
 */
#include "sync/queue/SyncQueue.h"

#include "core/fs/AlternateStream.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "net/api/ServiceInfo.h"
#include "sync/engine/VSyncFiles.h"
#include "sync/queue/conflicts/ChangedFileRules.h"
#include "sync/queue/conflicts/DeletedFileRules.h"
#include "sync/queue/conflicts/DeletedTreeRules.h"
#include "sync/queue/conflicts/LocalDeletionRules.h"
#include "sync/queue/conflicts/MovedFileRules.h"
#include "sync/queue/conflicts/NameClashRules.h"
#include "sync/queue/conflicts/NewRoomRules.h"
#include "sync/queue/conflicts/NewServerFileRules.h"
#include "sync/queue/conflicts/ReadOnlyFileRules.h"
#include "sync/queue/conflicts/ReadOnlyFolderRules.h"
#include "sync/queue/conflicts/ServerFolderRules.h"
#include "sync/queue/conflicts/TransferLimitRules.h"

namespace {

// A fresh group is built for each call, bound to the queue and the caller's repeat flag, and is
// discarded once apply returns.
template <typename Group> bool runGroup(SyncQueue &queue, bool &repeat)
{
    Group group(queue, repeat);
    return group.apply();
}

// Folders before files; within each, the cases that ask for a new
// collection before those that only leave entries out.
using GroupRunner = bool (*)(SyncQueue &, bool &);
// Order matters, because a group that returns true stops the pass: a later group runs only when
// every earlier one returned false.
const GroupRunner Groups[] = {
    &runGroup<LocalDeletionRules>, &runGroup<NewRoomRules>,        &runGroup<ServerFolderRules>,
    &runGroup<DeletedTreeRules>,   &runGroup<ReadOnlyFolderRules>, &runGroup<NewServerFileRules>,
    &runGroup<ChangedFileRules>,   &runGroup<DeletedFileRules>,    &runGroup<MovedFileRules>,
    &runGroup<NameClashRules>,     &runGroup<ReadOnlyFileRules>,   &runGroup<TransferLimitRules>,
};

FolderPtr parentFolderOf(const LocalFilePtr &item)
{
    // Null when the item or its parent is null, or when the parent has no folder record;
    // sameFolder then returns false for it.
    const LocalFilePtr parent = item ? item->parent() : LocalFilePtr();
    return parent ? parent->folder() : FolderPtr();
}

} // namespace

void SyncQueue::handleQueueConflicts(bool &repeat)
{
    repeat = false;
    for (const GroupRunner run : Groups) {
        if (run(*this, repeat))
            return;
    }
}

bool SyncQueue::matchesFolderLocation(const FolderPtr &folder, const LocalFilePtr &item) const
{
    // A folder matches when the item's parent maps to the folder's parent, with root folders
    // compared by room, and the two names compare equal under namesEqual.
    return folder && item &&
           ConflictGroup::sameFolder(parentFolderOf(item), folder->parentFolder()) &&
           namesEqual(item->name(), folder->name());
}

bool SyncQueue::matchesFileLocation(const FilePtr &file, const LocalFilePtr &item) const
{
    return file && item && ConflictGroup::sameFolder(parentFolderOf(item), file->folder()) &&
           namesEqual(item->name(), file->filename());
}

void SyncQueue::renameLocalAsConflict(const LocalFilePtr &item, int conflictKind)
{
    if (!item)
        return;
    // Read once up front and reused by every later step.
    const QString path = item->fullPath();
    // When renameConflictingFile returns true, nothing more is done here. Otherwise the item
    // leaves the tree and the content is saved. Its id marks are then cleared, the id streams of
    // the whole path for a folder or the DocumentId stream for a file, and the item joins the
    // set-aside items.
    if (owner_->renameConflictingFile(path, conflictKind))
        return;
    owner_->removeFromTree(item);
    owner_->saveContent();
    if (item->isDir())
        owner_->clearIdStreams(path);
    else
        removeAlternateStream(path, StreamName::DocumentId);
    setAside_.append(item);
}

bool SyncQueue::isExtensionSupported(const LocalFilePtr &item) const
{
    const FolderPtr folder = enclosingFolder(item);
    const RoomPtr room = folder ? folder->room() : RoomPtr();
    // With no room, or with a service that has no extension list, every extension passes.
    if (!room)
        return true;
    const QSharedPointer<ServiceInfo> service = owner_->services().value(room->service());
    if (!service || service->extensions.isEmpty())
        return true;
    const QString name = item->name();
    // This is the text after the last dot, lower-cased: "report.PDF" gives "pdf" and "a.tar.gz"
    // gives "gz". A name with no dot gives the whole name, because lastIndexOf returns -1 and mid
    // then starts at 0.
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return service->extensions.contains(extension, Qt::CaseInsensitive);
}
