#include "sync/queue/ChangeCollector.h"

#include "core/base/Logger.h"
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/DiskStamp.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"

namespace {

const QString WalkName = QStringLiteral("SyncQueue::findLocalCreated");

bool sameParentFields(const FolderPtr &listed, const FolderPtr &known)
{
    return listed->parentId() == known->parentId() && listed->parentType() == known->parentType();
}

bool sameParentFields(const FilePtr &listed, const FilePtr &known)
{
    return listed->parentId() == known->parentId() && listed->parentType() == known->parentType();
}

} // namespace

ChangeCollector::ChangeCollector(const Trees &trees, const QList<LocalFilePtr> &setAside,
                                 FileUtils &fileUtils, Logger *logger, ChangeLists &lists)
    : trees_(trees)
    , setAside_(setAside)
    , fileUtils_(fileUtils)
    , logger_(logger)
    , lists_(lists)
{}

bool ChangeCollector::collect()
{
    const bool knownDropped = compareRooms();
    for (const RoomPtr &room : trees_.listed->rooms()) {
        if (!isRoomLeftAlone(room))
            walkServerChanges(room->rootFolder());
    }
    const QList<RoomPtr> knownRooms = trees_.known->rooms();
    for (const RoomPtr &room : knownRooms) {
        if (!isRoomLeftAlone(room))
            walkServerDeletions(room->rootFolder());
    }
    for (const RoomPtr &room : knownRooms) {
        const LocalFilePtr folder = room->localFile();
        if (!isRoomLeftAlone(room) && folder && !setAside_.contains(folder))
            findLocalCreated(folder);
    }
    for (const RoomPtr &room : knownRooms) {
        if (!isRoomLeftAlone(room))
            walkLocalDeletions(room->rootFolder());
    }
    return knownDropped || knownStamped_;
}

bool ChangeCollector::compareRooms()
{
    for (const RoomPtr &listed : trees_.listed->rooms()) {
        if (isRoomLeftAlone(listed))
            continue;
        const RoomPtr known = trees_.known->findRoom(listed->id());
        if (!known) {
            lists_.roomsNewOnServer.append(listed);
            continue;
        }
        const LocalFilePtr folder = known->localFile();
        if (!folder || folder->parent() != trees_.root) {
            trees_.known->removeRoom(known);
            lists_.roomsNewOnServer.append(listed);
            continue;
        }
        if (!namesEqual(known->name(), listed->name()) ||
            !namesEqual(folder->name(), listed->name())) {
            lists_.roomsRenamedOnServer.append(listed);
        }
    }
    bool knownDropped = false;
    for (const RoomPtr &known : trees_.known->rooms()) {
        if (trees_.listed->findRoom(known->id()) || trees_.listed->isUnreadableRoom(known->id()))
            continue;
        if (known->localFile()) {
            lists_.roomsGoneOnServer.append(known);
        } else {
            trees_.known->removeRoom(known);
            knownDropped = true;
        }
    }
    return knownDropped;
}

void ChangeCollector::walkServerChanges(const FolderPtr &listedFolder)
{
    for (const FolderPtr &folder : listedFolder->subFolders()) {
        const FolderPtr known = trees_.known->findFolder(folder->id());
        if (!known) {
            lists_.foldersNewOnServer.append(folder);
        } else if (!namesEqual(folder->name(), known->name()) || !sameParentFields(folder, known)) {
            lists_.foldersMovedOnServer.append(folder);
        }
        walkServerChanges(folder);
    }
    for (const FilePtr &file : listedFolder->files()) {
        const FilePtr known = trees_.known->findFile(file->documentId());
        if (!known) {
            lists_.filesNewOnServer.append(file);
            continue;
        }
        if (!namesEqual(file->filename(), known->filename()) || !sameParentFields(file, known))
            lists_.filesMovedOnServer.append(file);
        if (file->id() != known->id())
            lists_.filesChangedOnServer.append(file);
    }
}

void ChangeCollector::walkServerDeletions(const FolderPtr &knownFolder)
{
    for (const FilePtr &file : knownFolder->files()) {
        if (!trees_.listed->findFile(file->documentId()))
            lists_.filesGoneOnServer.append(file);
    }
    for (const FolderPtr &folder : knownFolder->subFolders()) {
        walkServerDeletions(folder);
        if (!trees_.listed->findFolder(folder->id()))
            lists_.foldersGoneOnServer.append(folder);
    }
}

void ChangeCollector::walkLocalDeletions(const FolderPtr &knownFolder)
{
    for (const FolderPtr &folder : knownFolder->subFolders()) {
        walkLocalDeletions(folder);
        if (!folder->localFile())
            lists_.foldersGoneLocally.append(folder);
    }
    for (const FilePtr &file : knownFolder->files()) {
        if (!file->localFile())
            lists_.filesGoneLocally.append(file);
    }
}

void ChangeCollector::findLocalCreated(const LocalFilePtr &localFolder)
{
    const FolderPtr parent = localFolder->folder();
    for (const LocalFilePtr &child : localFolder->children()) {
        if (isSkipped(child))
            continue;
        if (child->isDir())
            collectLocalFolder(child, parent);
        else
            collectLocalFile(child, parent);
    }
}

// The ignore rule looks at the path below the account's root: a root that
// lies inside a hidden folder must not hide the whole account.
bool ChangeCollector::isSkipped(const LocalFilePtr &item) const
{
    if (setAside_.contains(item) || item->isHidden())
        return true;
    QString path = item->fullPath();
    if (trees_.root) {
        const QString rootPath = trees_.root->fullPath();
        if (path.startsWith(rootPath + QLatin1Char('/')))
            path = path.mid(rootPath.size());
    }
    return SyncRules::ignoredPathPattern().match(path).hasMatch();
}

bool ChangeCollector::leavesRoomLeftAlone(bool sameParent, const FolderPtr &parent) const
{
    return !sameParent && parent && isRoomLeftAlone(parent->room());
}

void ChangeCollector::collectLocalFolder(const LocalFilePtr &item, const FolderPtr &parent)
{
    FolderPtr known = item->folder();
    if (!known && parent) {
        known = parent->findSubFolder(item->name());
        if (known && !known->localFile())
            item->setFolder(known);
    }
    if (!known || known->localFile() != item) {
        if (canCreateOnServer(item)) {
            lists_.foldersNewLocally.append(item);
        } else {
            log(QStringLiteral("%1 info: will not create folder because parent readonly: %2")
                    .arg(WalkName, LocalFile::toString(item)));
        }
    }
    if (known) {
        const bool nameSame = namesEqual(known->name(), item->name());
        const bool sameParent = parent && parent->isSameFolder(known->parentFolder());
        if (leavesRoomLeftAlone(sameParent, parent))
            return;
        if (known->localFile() == item) {
            carryFolderId(item, known);
            if (!nameSame || !sameParent)
                lists_.foldersMovedLocally.append(known);
        }
    }
    findLocalCreated(item);
}

// The folder on disk that stands for a known folder carries its id, so that
// a rename or move of it, even one a rescan finds after a stop, takes the
// server folder and what went up into it along. A folder the user removed
// and made anew at its name, or one taken for the known folder by its name,
// came without it.
void ChangeCollector::carryFolderId(const LocalFilePtr &item, const FolderPtr &known) const
{
    const QString path = item->fullPath();
    if (readAlternateStream(path, StreamName::FolderId).isEmpty())
        writeAlternateStream(path, StreamName::FolderId, known->id());
}

void ChangeCollector::collectLocalFile(const LocalFilePtr &item, const FolderPtr &parent)
{
    FilePtr known = item->file();
    if (!known && parent) {
        known = parent->findFile(item->name());
        if (known && !known->localFile())
            item->setFile(known);
    }
    if (!known || known->localFile() != item) {
        collectUnlinkedFile(item);
        return;
    }
    const bool nameSame = namesEqual(known->filename(), item->name());
    const bool sameParent = parent && parent->isSameFolder(known->folder());
    if (leavesRoomLeftAlone(sameParent, parent))
        return;
    // The room the file lies in on disk: its folder may be new, with no
    // record to ask yet.
    const RoomPtr room = enclosingRoom(item->parent());
    const RoomPtr knownRoom = known->room();
    const bool crossRoom = !sameParent && room && knownRoom && room->id() != knownRoom->id();
    if (crossRoom) {
        if (!addCopyOrNewFile(known, item))
            return;
    } else if (!nameSame || !sameParent) {
        lists_.filesMovedLocally.append(known);
    }
    compareContent(known, item);
}

// A file without a record of its own: new, or a copy of the document whose id
// it carries.
void ChangeCollector::collectUnlinkedFile(const LocalFilePtr &item)
{
    const QString documentId = readAlternateStream(item->fullPath(), StreamName::DocumentId);
    if (documentId.isEmpty()) {
        lists_.filesNewLocally.append(item);
        return;
    }
    const FilePtr source = trees_.known->findFile(documentId);
    if (source && isRoomLeftAlone(source->room()))
        return;
    if (source && namesEqual(source->filename(), item->name())) {
        addCopyOrNewFile(source, item);
        return;
    }
    removeAlternateStream(item->fullPath(), StreamName::DocumentId);
    lists_.filesNewLocally.append(item);
}

// A server copy duplicates the source document's bytes, so it stands for the
// local file only while the file holds exactly those bytes; an edited copy is
// sent as a new document.
bool ChangeCollector::addCopyOrNewFile(const FilePtr &source, const LocalFilePtr &item)
{
    const bool sameBytes = !source->checksum().isEmpty() && source->size() == item->size() &&
                           fileUtils_.getChecksum(item->fullPath()) == source->checksum();
    if (sameBytes) {
        lists_.copiesMadeLocally.append(LocalCopy{source, item});
        return true;
    }
    if (!item->file())
        removeAlternateStream(item->fullPath(), StreamName::DocumentId);
    lists_.filesNewLocally.append(item);
    return false;
}

// The size and a stamp the record holds spare reading the file; a rewrite in
// the clock tick of the record's time keeps the size and the time to the
// second, so without a stamp the bytes decide. So they do when only the
// change time moved (a tool that put the modification time back, or an
// attribute changed; a stamp an older program recorded has none): found
// unchanged, the file's stamp becomes the record's. The stamp is taken
// before the bytes are read: a write between the two leaves the file with
// another one.
void ChangeCollector::compareContent(const FilePtr &known, const LocalFilePtr &item)
{
    if (known->size() != item->size()) {
        lists_.filesChangedLocally.append(known);
        return;
    }
    const DiskStamp stamp = item->stamp();
    if (stamp.isSet() && known->localStamp() == stamp)
        return;
    const QString localDate = item->lastModifiedUtc();
    const bool sameDate = known->date() == localDate;
    const QByteArray checksum = fileUtils_.getChecksum(item->fullPath());
    // No checksum: unreadable now, or written while it was read. Its time
    // decides until a pass reads it whole.
    const bool unread = checksum.isEmpty();
    if (checksum != known->checksum() && !(unread && sameDate)) {
        lists_.filesChangedLocally.append(known);
        return;
    }
    if (!sameDate)
        known->setDate(localDate);
    if (const DiskStamp settled = item->settledStamp(); settled.isSet() && !unread) {
        known->setLocalStamp(settled);
        knownStamped_ = true;
    }
}

bool ChangeCollector::canCreateOnServer(const LocalFilePtr &item) const
{
    if (!item)
        return false;
    if (item->isDir()) {
        const FolderPtr enclosing = enclosingFolder(item->parent());
        const FolderPtr listed = enclosing ? trees_.listed->findSameFolder(enclosing) : FolderPtr();
        return !listed || (listed->flags() & FolderFlags::SupportsSubfolders) != 0;
    }
    const FolderPtr enclosing = enclosingFolder(item);
    const FolderPtr listed = enclosing ? trees_.listed->findSameFolder(enclosing) : FolderPtr();
    if (!listed)
        return true;
    const LocalFilePtr parentItem = item->parent();
    const FolderPtr parent = parentItem ? parentItem->folder() : FolderPtr();
    if (parent == enclosing && (listed->flags() & FolderFlags::Writable) == 0)
        return false;
    if (!parent && (listed->flags() & FolderFlags::SupportsSubfolders) == 0)
        return false;
    return true;
}

// A room still syncing on its service, or one the server lists in a form
// that cannot be read: its folder and records stay as they are.
bool ChangeCollector::isRoomLeftAlone(const RoomPtr &room) const
{
    if (!room || !trees_.listed)
        return false;
    if (trees_.listed->isUnreadableRoom(room->id()))
        return true;
    const RoomPtr listed = trees_.listed->findRoom(room->id());
    return listed && listed->externalServiceSynchronizing();
}

void ChangeCollector::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}
