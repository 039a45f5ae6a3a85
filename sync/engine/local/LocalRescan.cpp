#include "sync/engine/local/LocalRescan.h"

#include "core/base/Logger.h"
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/DiskStamp.h"
#include "core/fs/EntryKind.h"
#include "core/fs/FileUtils.h"
#include "core/fs/StagedDownloadFile.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "sync/engine/local/NameClash.h"
#include "sync/queue/EngineLink.h"

#include <QDir>
#include <QHash>
#include <QQueue>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString MigrationTag = QStringLiteral("VSyncFiles::doFileMigrations");
const QString ScanTag = QStringLiteral("VSyncFiles::scanLocalTree");

// Two siblings whose names differ only in case or normalisation.
bool clashingSiblings(const LocalFilePtr &a, const LocalFilePtr &b)
{
    return a->parent() == b->parent() && a->nameKey() == b->nameKey();
}

// Whether item may take a record's link from holder. Of two clashing
// siblings only the one that bears the record's exact name may, so a
// sibling never takes the record from the item that holds its name.
bool mayTakeOver(const LocalFilePtr &item, const LocalFilePtr &holder, const QString &recordName)
{
    if (!namesEqual(item->name(), recordName))
        return false;
    if (clashingSiblings(item, holder))
        return item->name() == recordName && holder->name() != recordName;
    return true;
}

bool parentLinkedTo(const LocalFilePtr &item, const FolderPtr &folder)
{
    const LocalFilePtr parent = item->parent();
    const FolderPtr linked = parent ? parent->folder() : FolderPtr();
    return linked && linked->isSameFolder(folder);
}

// Of two files that carry a document's id and neither of which bears its
// name where the record is, the one the record last saw on disk: the
// user renamed it and copied it with its attributes (as "cp -a" does), or
// the other way round. The inode the record holds tells them apart; without
// it, or when it tells nothing, the one still in the record's folder is the
// document's, the one elsewhere a copy.
bool isRecordsOwnFile(const LocalFilePtr &item, const LocalFilePtr &holder, const FilePtr &file)
{
    if (const DiskStamp known = file->localStamp(); known.isSet()) {
        const bool itemSame = item->stamp().inode == known.inode;
        const bool holderSame = holder->stamp().inode == known.inode;
        if (itemSame != holderSame)
            return itemSame;
    }
    return parentLinkedTo(item, file->folder()) && !parentLinkedTo(holder, file->folder());
}

// A folder or room folder and the record its id names: an unpaired record
// takes the item. A record paired with another item goes to this one only
// when it bears the record's name where the record is, and the other item
// loses the id; otherwise this item is a copy and loses the id, to be
// uploaded as new. A clashing sibling is left alone on disk, ids included.
template <typename Record, typename Link>
void pairByContainerId(const LocalFilePtr &item, const QSharedPointer<Record> &record,
                       const QString &stream, bool placedLikeRecord, Link link)
{
    if (!record) {
        removeAlternateStream(item->fullPath(), stream);
        return;
    }
    const LocalFilePtr holder = record->localFile();
    if (!holder) {
        link(record);
        return;
    }
    if (holder == item)
        return;
    if (mayTakeOver(item, holder, record->name()) && placedLikeRecord) {
        removeAlternateStream(holder->fullPath(), stream);
        link(record);
    } else if (!clashingSiblings(item, holder)) {
        removeAlternateStream(item->fullPath(), stream);
    }
}

void writeIdWhenDifferent(const QString &path, const QString &stream, const QString &id)
{
    if (readAlternateStream(path, stream) != id)
        writeAlternateStream(path, stream, id);
}
} // namespace

bool LocalRescan::scanLocalTree(const QString &folderPath)
{
    QQueue<QString> folders;
    folders.enqueue(QDir(folderPath).absolutePath());
    while (!folders.isEmpty() && !stopped()) {
        const QString folder = folders.dequeue();
        const LocalFilePtr item = engine_.findExactLocalFile(folder);
        if (!item)
            continue;
        // What cannot be listed keeps the items it had: they are not gone.
        const std::optional<QStringList> names = engine_.fileUtils()->listEntries(folder);
        if (!names) {
            log(QStringLiteral("%1 warning: cannot read folder %2, its items are kept as they were")
                    .arg(ScanTag, folder));
            continue;
        }
        QHash<QString, LocalFilePtr> unseen;
        for (const LocalFilePtr &child : item->children())
            unseen.insert(child->name(), child);
        for (const QString &name : *names) {
            const QString path = VPath::join(folder, name);
            // Hidden items never enter the tree; a download's staging file
            // or a new folder's staging folder that a killed run left
            // behind goes.
            if (name.startsWith(QLatin1Char('.'))) {
                removeAbandonedStaging(path);
                continue;
            }
            if (path.contains(SyncRules::conflictCopyPattern()) ||
                path.contains(SyncRules::stagingFilePattern()))
                continue;
            if (const QString problem = EntryKinds::nameProblem(path); !problem.isEmpty()) {
                log(QStringLiteral("%1 warning: not syncing %2: %3").arg(ScanTag, path, problem));
                continue;
            }
            const EntryKind kind = EntryKinds::at(path);
            if (kind == EntryKind::Missing)
                continue;
            if (!EntryKinds::isSyncable(kind)) {
                if (engine_.noticeUnsynced(path)) {
                    log(QStringLiteral("%1 info: not syncing %2 %3")
                            .arg(ScanTag, EntryKinds::name(kind), path));
                }
                continue;
            }
            if (kind == EntryKind::Folder)
                folders.enqueue(path);
            // Names are compared exactly: "a.txt" and "A.txt" are two items.
            if (const LocalFilePtr known = unseen.take(name)) {
                // A folder that is a file now, or a file that is a folder,
                // is another item: the old one counts as deleted.
                if (known->isKnownAsFolder() == (kind == EntryKind::Folder)) {
                    known->refresh();
                    continue;
                }
                log(QStringLiteral("%1 info: %2 is no longer a %3: the old item counts as deleted")
                        .arg(ScanTag, path,
                             known->isKnownAsFolder() ? QStringLiteral("folder")
                                                      : QStringLiteral("file")));
                item->removeChild(known);
            }
            const LocalFilePtr added = LocalFile::create();
            added->setName(name);
            item->addChild(added);
        }
        for (const LocalFilePtr &gone : std::as_const(unseen))
            item->removeChild(gone);
    }
    return !stopped() || abandon();
}

// A staging folder is left only when it holds nothing: what anyone put
// into it stays.
void LocalRescan::removeAbandonedStaging(const QString &path)
{
    if (!StagedDownloadFile::isStagingName(VPath::fileName(path)))
        return;
    if (EntryKinds::at(path) == EntryKind::Folder) {
        if (QDir().rmdir(path))
            log(QStringLiteral("%1 info: removed an unfinished folder %2").arg(ScanTag, path));
    } else if (StagedDownloadFile::removeAbandoned(path)) {
        log(QStringLiteral("%1 info: removed an unfinished download %2").arg(ScanTag, path));
    }
}

bool LocalRescan::matchLocalTree()
{
    const LocalFilePtr root = engine_.localRoot();
    if (!root)
        return false;
    for (const LocalFilePtr &child : root->children())
        matchById(child);
    pairRoomsByName();
    if (stopped())
        return abandon();
    doFileMigrations();
    return !stopped() || abandon();
}

void LocalRescan::pairRoomsByName()
{
    const LocalFilePtr root = engine_.localRoot();
    for (const LocalFilePtr &child : root->children()) {
        if (stopped())
            return;
        const RoomPtr room = engine_.knownContent().findRoomByName(child->name());
        if (!room || isLeftAlone(child))
            continue;
        const LocalFilePtr holder = room->localFile();
        if (holder && holder != child)
            removeAlternateStream(holder->fullPath(), StreamName::RoomId);
        writeIdWhenDifferent(child->fullPath(), StreamName::RoomId, room->id());
        child->setRoom(room);
        matchByName(child, room->rootFolder());
    }
}

void LocalRescan::matchById(const LocalFilePtr &item)
{
    if (stopped())
        return;
    if (!item->isDir())
        matchFileById(item);
    else if (!readAlternateStream(item->fullPath(), StreamName::FolderId).isEmpty())
        matchFolderById(item);
    else
        matchRoomById(item);
    for (const LocalFilePtr &child : item->children())
        matchById(child);
}

void LocalRescan::matchFileById(const LocalFilePtr &item)
{
    const QString path = item->fullPath();
    const QString id = readAlternateStream(path, StreamName::DocumentId);
    if (id.isEmpty())
        return;
    const FilePtr file = engine_.knownContent().findFile(id);
    if (!file) {
        removeAlternateStream(path, StreamName::DocumentId);
        return;
    }
    const LocalFilePtr holder = file->localFile();
    if (!holder) {
        item->setFile(file);
        return;
    }
    if (holder == item)
        return;
    // The holder keeps its id: it is a copy that may be uploaded as new.
    const bool bearsRecordsPlace =
        mayTakeOver(item, holder, file->filename()) && parentLinkedTo(item, file->folder());
    const bool holderBearsRecordsPlace =
        namesEqual(holder->name(), file->filename()) && parentLinkedTo(holder, file->folder());
    if (bearsRecordsPlace || (!holderBearsRecordsPlace && isRecordsOwnFile(item, holder, file)))
        item->setFile(file);
}

void LocalRescan::matchFolderById(const LocalFilePtr &item)
{
    const FolderPtr folder = engine_.knownContent().findFolder(
        readAlternateStream(item->fullPath(), StreamName::FolderId));
    // A folder whose id the known content lacks keeps it: a stop between
    // the server making the folder and the record being saved leaves just
    // that, and when the server lists the folder as new at this place the
    // id tells the folder made here from another that only bears its name.
    if (!folder)
        return;
    pairByContainerId(item, folder, StreamName::FolderId,
                      folder && parentLinkedTo(item, folder->parentFolder()),
                      [&item](const FolderPtr &linked) { item->setFolder(linked); });
}

void LocalRescan::matchRoomById(const LocalFilePtr &item)
{
    const QString id = readAlternateStream(item->fullPath(), StreamName::RoomId);
    if (id.isEmpty())
        return;
    const RoomPtr room = engine_.knownContent().findRoom(id);
    // A room folder whose room the known content lacks keeps its id: when
    // the room is listed as new, the id tells its own folder from a folder
    // that only bears its name.
    if (!room && item->parent() == engine_.localRoot())
        return;
    pairByContainerId(item, room, StreamName::RoomId, item->parent() == engine_.localRoot(),
                      [&item](const RoomPtr &linked) { item->setRoom(linked); });
}

void LocalRescan::matchByName(const LocalFilePtr &item, const FolderPtr &folder)
{
    if (!folder)
        return;
    for (const LocalFilePtr &child : item->children()) {
        if (stopped())
            return;
        if (isLeftAlone(child))
            continue;
        if (!child->isDir()) {
            if (child->file())
                continue;
            const FilePtr file = folder->findFile(child->name());
            if (!file || file->localFile())
                continue;
            child->setFile(file);
            writeIdWhenDifferent(child->fullPath(), StreamName::DocumentId, file->documentId());
            continue;
        }
        if (child->folder())
            continue;
        const FolderPtr sub = folder->findSubFolder(child->name());
        if (!sub || sub->localFile())
            continue;
        child->setFolder(sub);
        writeIdWhenDifferent(child->fullPath(), StreamName::FolderId, sub->id());
        matchByName(child, sub);
    }
}

void LocalRescan::doFileMigrations()
{
    const LocalFilePtr root = engine_.localRoot();
    if (!root)
        return;
    QQueue<LocalFilePtr> items;
    items.enqueue(root);
    while (!items.isEmpty() && !stopped()) {
        const LocalFilePtr item = items.dequeue();
        for (const LocalFilePtr &child : item->children())
            items.enqueue(child);
        if (item->isDir())
            continue;
        if (const FilePtr file = item->file())
            migrate(item, file);
    }
}

// Older content files lack checksums or hold sizes that were off. A record
// without a checksum but with a different size is left as it is: the file
// changed, and the pass uploads it.
void LocalRescan::migrate(const LocalFilePtr &item, const FilePtr &file)
{
    const QString path = item->fullPath();
    if (file->size() == item->size()) {
        if (!file->checksum().isEmpty())
            return;
        const QByteArray checksum = engine_.fileUtils()->getChecksum(path);
        if (checksum.isEmpty())
            return;
        log(QStringLiteral("%1 info: same size, different checksum, assume no modification: %2")
                .arg(MigrationTag, path));
        file->setChecksum(checksum);
        engine_.saveContent();
        return;
    }
    if (file->checksum().isEmpty())
        return;
    const QByteArray checksum = engine_.fileUtils()->getChecksum(path);
    if (checksum.isEmpty() || checksum != file->checksum())
        return;
    log(QStringLiteral("%1 info: different size and same checksum(or none), compatibility assume "
                       "the same %2")
            .arg(MigrationTag, path));
    file->setSize(item->size());
    engine_.saveContent();
}

void LocalRescan::trashRoomConflictCopies()
{
    static const QRegularExpression copyName(
        QRegularExpression::wildcardToRegularExpression(QStringLiteral("*.conflict ?")),
        QRegularExpression::CaseInsensitiveOption);
    FileUtils &files = *engine_.fileUtils();
    const QString root = engine_.absoluteRootPath();
    QStringList copies;
    // Hidden items, dangling links and special files are not looked at.
    for (const QString &name : files.listEntries(root).value_or(QStringList())) {
        if (name.startsWith(QLatin1Char('.')) || !copyName.match(name).hasMatch())
            continue;
        const FileStat found = files.stat(VPath::join(root, name));
        if (found.isFile || found.isFolder)
            copies.append(name);
    }
    std::sort(copies.begin(), copies.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const QString &copy : std::as_const(copies))
        files.trash(VPath::join(root, copy));
}

bool LocalRescan::isLeftAlone(const LocalFilePtr &item) const
{
    return NameClash(engine_.knownContent(), engine_.listedContent()).isLeftAlone(item);
}

bool LocalRescan::stopped() const
{
    return engine_.stopRequested();
}

bool LocalRescan::abandon()
{
    engine_.setLocalRoot(LocalFilePtr());
    return false;
}

void LocalRescan::log(const QString &line) const
{
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
