#include "sync/queue/MovedAside.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/fs/PathPresence.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/engine/local/ConflictCopier.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/FolderNameIndex.h"
#include "sync/queue/QueueItem.h"
#include "sync/queue/SyncQueue.h"

#include <QDirIterator>
#include <QFileInfo>

#include <utility>

namespace {
const QString Tag = QStringLiteral("SyncQueue::settleMovedAside");
// Both names are held by other items.
constexpr int BothNamesTaken = 0;
// Temporary names tried beside an item.
constexpr int MoveAsideAttempts = 16;

// Below the root, the item under a temporary name that carries the entry's
// id; empty when there is none. Links are not followed: what they lead to
// is not below the root.
QString findByItsId(const QString &root, const MovedAsideEntry &entry)
{
    if (entry.id.isEmpty())
        return {};
    const QString &stream = entry.folder ? StreamName::FolderId : StreamName::DocumentId;
    QDirIterator entries(root,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!MovedAsideRecord::isAsideName(entries.fileName()))
            continue;
        const QFileInfo info = entries.fileInfo();
        if (!info.isSymLink() && info.isDir() == entry.folder &&
            readAlternateStream(path, stream) == entry.id)
            return path;
    }
    return {};
}

// The folder that was renamed or moved, where it was and where it is: the
// two paths without the steps they end with alike.
std::pair<QString, QString> movedFolder(const QString &from, const QString &to)
{
    QStringList fromSteps = from.split(QLatin1Char('/'));
    QStringList toSteps = to.split(QLatin1Char('/'));
    while (!fromSteps.isEmpty() && !toSteps.isEmpty() && fromSteps.last() == toSteps.last()) {
        fromSteps.removeLast();
        toSteps.removeLast();
    }
    return {fromSteps.join(QLatin1Char('/')), toSteps.join(QLatin1Char('/'))};
}

// The entry of an item found at aside, below a folder renamed or moved since
// the entry was written: its own name stays beside it, and a new place
// below that folder goes with it.
MovedAsideEntry followedTo(MovedAsideEntry entry, const QString &aside)
{
    const QString folder = VPath::dirName(aside);
    const auto [from, to] = movedFolder(VPath::dirName(entry.aside), folder);
    const QString below = from + QLatin1Char('/');
    if (!from.isEmpty() && !to.isEmpty() && entry.target.startsWith(below))
        entry.target = VPath::join(to, entry.target.mid(below.size()));
    entry.own = VPath::join(folder, VPath::fileName(entry.own));
    entry.aside = aside;
    return entry;
}
} // namespace

bool MovedAside::note(const LocalFilePtr &item, const QueueItem &ownRename,
                      const QString &asideName)
{
    waiting_.append({item, entryFor(item, ownRename, asideName), newNameOf(ownRename), false});
    if (writeRecord())
        return true;
    waiting_.removeLast();
    log(QStringLiteral("%1 error: could not record %2 before moving it aside, it stays where it "
                       "is")
            .arg(Tag, item->fullPath()));
    return false;
}

QString MovedAside::moveAside(const LocalFilePtr &occupant, const QueueItem &ownTurn)
{
    const LocalFilePtr parent = occupant ? occupant->parent() : LocalFilePtr();
    if (!parent)
        return {};
    for (int attempt = 1; attempt <= MoveAsideAttempts; ++attempt) {
        const QString aside = MovedAsideRecord::asideName(attempt);
        const QString from = occupant->fullPath();
        const QString to = VPath::join(parent->fullPath(), aside);
        if (PathPresence::somethingAt(to))
            continue;
        if (!note(occupant, ownTurn, aside))
            return {};
        if (!queue_.renameOnDisk(from, to)) {
            forget(occupant);
            continue;
        }
        occupant->setName(aside);
        occupant->refreshTree();
        return aside;
    }
    return {};
}

void MovedAside::forget(const LocalFilePtr &item)
{
    if (waiting_.removeIf([&](const Waiting &waiting) { return waiting.item == item; }) > 0)
        writeRecord();
}

bool MovedAside::folderComing(const QString &folderId, const QString &path)
{
    bool learned = false;
    for (Waiting &waiting : waiting_) {
        const MovedAsideEntry &entry = waiting.entry;
        if (!entry.target.isEmpty() || waiting.newName.isEmpty() ||
            entry.parentType != ParentType::Folder || entry.parentId != folderId)
            continue;
        waiting.entry.target = relative(VPath::join(path, waiting.newName));
        waiting.folderComing = true;
        learned = true;
    }
    if (!learned || writeRecord())
        return true;
    log(QStringLiteral("%1 error: could not record the new place in %2 of the items waiting for "
                       "it")
            .arg(Tag, path));
    return false;
}

void MovedAside::itemMoved(const LocalFilePtr &item)
{
    const qsizetype left = waiting_.removeIf([&](const Waiting &waiting) {
        return waiting.item == item && !MovedAsideRecord::isAsideName(item->name());
    });
    if (left > 0 || !waiting_.isEmpty())
        writeRecord();
}

void MovedAside::takeRecorded()
{
    waiting_.clear();
    const QList<MovedAsideEntry> entries = MovedAsideRecord::read(recordPath_);
    for (const MovedAsideEntry &entry : entries)
        waiting_.append({LocalFilePtr(), entry, QString(), false});
}

void MovedAside::settle()
{
    if (waiting_.isEmpty())
        return;
    // By index, on a copy: settling one item may set another aside, which
    // joins the end of the list.
    for (qsizetype i = 0; i < waiting_.size();) {
        Waiting current = waiting_.at(i);
        if (settleOne(current)) {
            waiting_.removeAt(i);
        } else {
            waiting_[i] = current;
            ++i;
        }
    }
    if (!writeRecord())
        log(QStringLiteral("%1 error: could not write %2").arg(Tag, recordPath_));
}

MovedAsideEntry MovedAside::entryFor(const LocalFilePtr &item, const QueueItem &ownRename,
                                     const QString &asideName) const
{
    MovedAsideEntry entry = placeOf(ownRename);
    entry.own = relative(item->fullPath());
    entry.aside = relative(VPath::join(item->parent()->fullPath(), asideName));
    return entry;
}

MovedAsideEntry MovedAside::placeOf(const QueueItem &ownRename) const
{
    MovedAsideEntry entry;
    entry.folder = ownRename.kind == QueueItemKind::LocalRenameFolder ||
                   ownRename.kind == QueueItemKind::LocalDeleteFolder;
    if (ownRename.kind == QueueItemKind::LocalDeleteFolder) {
        // A folder waiting for its removal has no new place.
        entry.id = ownRename.folder ? ownRename.folder->id() : QString();
        return entry;
    }
    if (entry.folder && ownRename.folder) {
        entry.id = ownRename.folder->id();
        entry.parentId = ownRename.folder->parentId();
        entry.parentType = ownRename.folder->parentType();
    } else if (ownRename.file) {
        entry.id = ownRename.file->documentId();
        entry.parentId = ownRename.file->parentId();
        entry.parentType = ownRename.file->parentType();
    }
    entry.target = targetOf(entry.parentId, entry.parentType, newNameOf(ownRename));
    return entry;
}

QString MovedAside::newPlaceOf(const QueueItem &ownRename) const
{
    return absolute(placeOf(ownRename).target);
}

QString MovedAside::newNameOf(const QueueItem &ownRename)
{
    if (ownRename.kind == QueueItemKind::LocalRenameFolder)
        return ownRename.folder ? ownRename.folder->name() : QString();
    return ownRename.file ? ownRename.file->filename() : QString();
}

// Where the item's own rename takes it, as the disk stands now; empty when
// its new parent has no local folder.
QString MovedAside::targetOf(const QString &parentId, int parentType, const QString &name) const
{
    const FolderPtr destination =
        queue_.engine().knownContent().findParentFolder(parentId, parentType);
    const LocalFilePtr local = destination ? destination->localFile() : LocalFilePtr();
    if (!local || name.isEmpty())
        return {};
    return relative(VPath::join(local->fullPath(), name));
}

// Folders above a waiting item may have been renamed since it was noted.
// The known tree tells where only once it has heard of the rename.
void MovedAside::refreshPaths(Waiting &waiting) const
{
    const LocalFilePtr &item = waiting.item;
    const LocalFilePtr parent = item ? item->parent() : LocalFilePtr();
    if (!parent || !MovedAsideRecord::isAsideName(item->name()) ||
        !PathPresence::somethingAt(item->fullPath()))
        return;
    MovedAsideEntry &entry = waiting.entry;
    entry.aside = relative(item->fullPath());
    entry.own = relative(VPath::join(parent->fullPath(), VPath::fileName(entry.own)));
    // A new parent that lost its local folder takes nothing in; one the
    // queue is making is known once it is made.
    if (entry.target.isEmpty())
        return;
    const QString target =
        targetOf(entry.parentId, entry.parentType, VPath::fileName(entry.target));
    if (!target.isEmpty() || !waiting.folderComing)
        entry.target = target;
    waiting.folderComing = waiting.folderComing && target.isEmpty();
}

bool MovedAside::writeRecord()
{
    QList<MovedAsideEntry> entries;
    for (Waiting &waiting : waiting_) {
        refreshPaths(waiting);
        entries.append(waiting.entry);
    }
    return MovedAsideRecord::write(recordPath_, entries);
}

// True when the item no longer waits.
bool MovedAside::settleOne(Waiting &waiting)
{
    if (waiting.item && waiting.item->parent() &&
        !MovedAsideRecord::isAsideName(waiting.item->name()))
        return true;
    refreshPaths(waiting);
    if (waiting.entry.aside.isEmpty())
        return false;
    if (!PathPresence::somethingAt(absolute(waiting.entry.aside)) && !followItsFolder(waiting))
        return true;
    const QString aside = absolute(waiting.entry.aside);
    if (takeNewName(waiting) || takeOwnNameBack(waiting) || removeNow(waiting) ||
        (makeItsNewFolder(waiting) && takeNewName(waiting)) ||
        (moveHolderAside(waiting) && takeNewName(waiting)) || keepAsConflictCopy(waiting))
        return true;
    log(QStringLiteral("%1 error: %2 keeps its temporary name %3 for now")
            .arg(Tag, absolute(waiting.entry.own), aside));
    return false;
}

// A folder above the item was renamed or moved, perhaps while the program
// was stopped, perhaps before the known tree heard of it: the item is looked
// for by its id, so that no entry goes while its item is below the root.
bool MovedAside::followItsFolder(Waiting &waiting) const
{
    const QString found = relative(findByItsId(queue_.engine().absoluteRootPath(), waiting.entry));
    if (found.isEmpty())
        return false;
    log(QStringLiteral("%1 info: %2 waits at %3 now, below a renamed or moved folder")
            .arg(Tag, absolute(waiting.entry.aside), absolute(found)));
    waiting.entry = followedTo(waiting.entry, found);
    return true;
}

bool MovedAside::takeNewName(Waiting &waiting)
{
    const MovedAsideEntry &entry = waiting.entry;
    const QString aside = absolute(entry.aside);
    const QString target = absolute(entry.target);
    if (target.isEmpty() || PathPresence::somethingAt(target))
        return false;
    const QString name = VPath::fileName(target);
    const QString folder = VPath::dirName(target);
    EngineLink &engine = queue_.engine();
    // An item the user removed stays in the local tree until its removal is
    // taken in, and its record's next rename or upload would take whatever
    // lies at its path for its own.
    const LocalFilePtr holder = engine.findLocalFile(target);
    if ((holder && holder != waiting.item) || !QFileInfo(folder).isDir() ||
        !engine.isValidFilename(target, name) ||
        !queue_.folderNames()
             .findClash(queue_.fileUtils(), folder, name, VPath::fileName(aside))
             .isEmpty() ||
        !markNewParent(entry, folder) || !queue_.renameOnDisk(aside, target))
        return false;
    log(QStringLiteral("%1 info: %2 takes its new name %3").arg(Tag, aside, target));
    recordNewName(entry);
    if (const LocalFilePtr &item = waiting.item) {
        item->setName(name);
        const LocalFilePtr parent = engine.findExactLocalFile(folder);
        if (parent && parent != item->parent())
            parent->addChild(item);
        item->refreshTree();
    }
    return true;
}

// A kill came while the queue was making the folder the item moves into,
// once the folder above it had taken the item's own name: the folder is
// made now, as the killed run was about to, and the item lands where the
// server has it. Only a folder this computer never had: one the user
// removed or renamed since is not made again.
bool MovedAside::makeItsNewFolder(const Waiting &waiting) const
{
    const MovedAsideEntry &entry = waiting.entry;
    if (waiting.item || entry.target.isEmpty() || entry.parentType != ParentType::Folder ||
        entry.parentId.isEmpty() || queue_.engine().knownContent().findFolder(entry.parentId))
        return false;
    const QString folder = VPath::dirName(absolute(entry.target));
    const QString above = VPath::dirName(folder);
    if (PathPresence::somethingAt(folder) || !QFileInfo(above).isDir() ||
        !queue_.folderNames()
             .findClash(queue_.fileUtils(), above, VPath::fileName(folder), QString())
             .isEmpty() ||
        !queue_.fileUtils().makeFolder(folder))
        return false;
    log(QStringLiteral("%1 info: made the folder %2 that %3 moves into")
            .arg(Tag, folder, absolute(entry.aside)));
    return true;
}

// A stop ended the run before the item's own rename and before the rename
// of what holds its new name: that one, whose own rename has not had its
// turn, waits aside in turn (and is settled after this item), so that the
// item takes the name and the holder then its own new one, as the queue
// would have left them. The waiting list grows while it is settled. After a
// run that went to its end, a rename still queued is one that failed: the
// holder stays.
bool MovedAside::moveHolderAside(const Waiting &waiting)
{
    const LocalFilePtr &item = waiting.item;
    if (!item || waiting.entry.target.isEmpty() || !queue_.stopRequested())
        return false;
    const QString target = absolute(waiting.entry.target);
    const LocalFilePtr holder = queue_.engine().findExactLocalFile(target);
    if (!holder || holder == item || MovedAsideRecord::isAsideName(holder->name()))
        return false;
    const QueueItem *ownRename = queue_.queuedLocalRename(holder);
    if (!ownRename)
        return false;
    const QueueItem holdersRename = *ownRename;
    const QString aside = moveAside(holder, holdersRename);
    if (aside.isEmpty())
        return false;
    log(QStringLiteral("%1 info: %2 waits as %3 for its own rename, leaving its name to %4")
            .arg(Tag, target, aside, absolute(waiting.entry.aside)));
    return true;
}

// A folder the queue was making for the item, when a kill came before it
// bore its id and was known, is the item's new parent all the same: it takes
// that parent's id first, so that the next build pairs it with the server's
// folder rather than take it for a new folder of this computer's. False when
// the id could not be written.
bool MovedAside::markNewParent(const MovedAsideEntry &entry, const QString &folder) const
{
    if (entry.parentType != ParentType::Folder || entry.parentId.isEmpty() ||
        queue_.engine().knownContent().findFolder(entry.parentId) ||
        !readAlternateStream(folder, StreamName::FolderId).isEmpty())
        return true;
    return writeAlternateStream(folder, StreamName::FolderId, entry.parentId);
}

// What the item's own rename would have written once it had moved.
void MovedAside::recordNewName(const MovedAsideEntry &entry)
{
    AccountContent &known = queue_.engine().knownContent();
    const FolderPtr destination = known.findParentFolder(entry.parentId, entry.parentType);
    const QString name = VPath::fileName(entry.target);
    if (entry.folder) {
        const FolderPtr folder = known.findFolder(entry.id);
        if (!folder)
            return;
        folder->setName(name);
        if (destination && folder->parentFolder() != destination)
            destination->takeFolder(folder);
    } else {
        const FilePtr file = known.findFile(entry.id);
        if (!file)
            return;
        file->setFilename(name);
        if (destination && file->folder() != destination)
            destination->takeFile(file);
    }
    queue_.engine().saveContent();
}

bool MovedAside::takeOwnNameBack(Waiting &waiting)
{
    const QString aside = absolute(waiting.entry.aside);
    const QString own = absolute(waiting.entry.own);
    if (PathPresence::somethingAt(own) || !queue_.renameOnDisk(aside, own))
        return false;
    log(QStringLiteral("%1 info: %2 takes its name back %3").arg(Tag, aside, own));
    if (const LocalFilePtr &item = waiting.item) {
        // What held the name in the tree is gone from the disk, its removal
        // not taken in yet; once the item is back there, that removal would
        // find something at the path and be dropped, and the two would share
        // the path: it is taken in now.
        const LocalFilePtr holder = queue_.engine().findExactLocalFile(own);
        if (holder && holder != item && holder->parent())
            holder->parent()->removeChild(holder);
        item->setName(VPath::fileName(own));
        item->refreshTree();
    }
    return true;
}

// A folder waiting for its removal whose name another item took: the
// removal runs now, unless a step still queued takes something out of it.
bool MovedAside::removeNow(const Waiting &waiting)
{
    if (!waiting.item || !waiting.entry.target.isEmpty() ||
        queue_.runQueuedFolderDeletion(waiting.item, SyncQueue::MovesOut::Wait) !=
            SyncQueue::EarlyDeletion::Done)
        return false;
    log(QStringLiteral("%1 info: %2 waited for its removal: removed")
            .arg(Tag, absolute(waiting.entry.aside)));
    return true;
}

// The copy leaves the synced state: its server record comes down again.
bool MovedAside::keepAsConflictCopy(const Waiting &waiting)
{
    const QString aside = absolute(waiting.entry.aside);
    const QString own = absolute(waiting.entry.own);
    const bool inTree = queue_.engine().findExactLocalFile(aside) != nullptr;
    if (!ConflictCopier(queue_.engine()).renameAfter(aside, own, BothNamesTaken))
        return false;
    log(QStringLiteral("%1 info: %2 keeps neither its name nor its new one: made a conflict copy "
                       "of %3")
            .arg(Tag, aside, own));
    if (!inTree)
        dropRecord(waiting.entry);
    return true;
}

void MovedAside::dropRecord(const MovedAsideEntry &entry)
{
    AccountContent &known = queue_.engine().knownContent();
    if (entry.folder) {
        const FolderPtr folder = known.findFolder(entry.id);
        const FolderPtr parent = folder ? folder->parentFolder() : FolderPtr();
        if (!parent)
            return;
        parent->removeFolder(folder);
    } else {
        const FilePtr file = known.findFile(entry.id);
        const FolderPtr folder = file ? file->folder() : FolderPtr();
        if (!folder)
            return;
        folder->removeFile(file);
    }
    queue_.engine().saveContent();
}

QString MovedAside::relative(const QString &path) const
{
    const QString prefix = queue_.engine().absoluteRootPath() + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

QString MovedAside::absolute(const QString &relativePath) const
{
    return relativePath.isEmpty() ? QString() : queue_.engine().absolutePath(relativePath);
}

void MovedAside::log(const QString &line) const
{
    if (Logger *logger = queue_.logger())
        logger->log(line, 1);
}
