#include "sync/queue/OpenIntents.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "sync/listing/EventFetcher.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

#include <QFile>
#include <QHash>

#include <sys/stat.h>

namespace {
const QString Tag = QStringLiteral("SyncQueue::settleCreatedAhead");

// A plain file's or a folder's inode, no link followed; 0 for anything
// else.
quint64 inodeOf(const QString &path, bool folder)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 ||
        (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)))
        return 0;
    return info.st_ino;
}
} // namespace

OpenIntents::OpenIntents(SyncQueue &queue)
    : queue_(queue)
    , engine_(queue.engine())
{}

// The document the service made for the intent: the one the listing has at
// its place with its bytes and the known content lacks, or else, as another
// device may have renamed it before this listing, the only one in its folder
// with its bytes that the known content lacks, or else one that the room's
// journal shows made at its place, or made in its room and moved into
// another room since. Two such documents in its folder, or one elsewhere
// only that the journal does not place there, leave the intent to the usual
// rules: a document with the same bytes in another place may be another
// device's own.
FilePtr OpenIntents::madeFor(const CreatedAheadEntry &intent) const
{
    AccountContent &known = engine_.knownContent();
    const auto made = [&](const FilePtr &file) {
        return file && file->size() == intent.size && file->checksum() == intent.checksum &&
               !known.findFile(file->documentId());
    };
    AccountContent *listed = engine_.listedContent();
    const FolderPtr parent = listed->findParentFolder(intent.parentId, intent.parentType);
    if (!parent)
        return {};
    const FilePtr atPlace = parent->findFile(VPath::fileName(intent.path));
    if (made(atPlace))
        return atPlace;
    if (intent.checksum.isEmpty())
        return {};
    FilePtr found;
    for (const FilePtr &file : parent->files()) {
        if (!made(file))
            continue;
        if (found)
            return {};
        found = file;
    }
    return found ? found : movedSinceMade(intent, parent);
}

// A document with the intent's bytes elsewhere in the room, which the room's
// journal since the known content shows made at the intent's place: another
// device moved it before this listing (a listing read whole names only where
// it is now). A document moved into another room keeps its id, and this
// room's journal shows it made without its place, as it is gone from the
// room: the only one in another room under the intent's name with its bytes
// that this journal shows made is taken.
FilePtr OpenIntents::movedSinceMade(const CreatedAheadEntry &intent, const FolderPtr &parent) const
{
    AccountContent &known = engine_.knownContent();
    AccountContent *listed = engine_.listedContent();
    VNetworkConnection *connection = engine_.connection();
    const RoomPtr room = parent->room();
    const RoomPtr knownRoom = room ? known.findRoom(room->id()) : RoomPtr();
    if (!connection || !knownRoom)
        return {};
    const QString name = VPath::fileName(intent.path);
    QHash<QString, FilePtr> elsewhere;
    QHash<QString, FilePtr> otherRooms;
    const QMap<QString, QWeakPointer<File>> files = listed->filesById();
    for (const QWeakPointer<File> &entry : files) {
        const FilePtr file = entry.toStrongRef();
        if (!file || file->size() != intent.size || file->checksum() != intent.checksum ||
            known.findFile(file->documentId()))
            continue;
        if (file->room() == room)
            elsewhere.insert(file->documentId(), file);
        else if (file->room() && file->filename() == name)
            otherRooms.insert(file->documentId(), file);
    }
    if (elsewhere.isEmpty() && otherRooms.isEmpty())
        return {};
    ServerEventList events;
    if (!EventFetcher(*connection).fetch(room->id(), knownRoom->revision(), events).isOk())
        return {};
    FilePtr movedOut;
    bool twoMovedOut = false;
    for (const ServerEventPtr &event : std::as_const(events)) {
        if (event->type != ServerEventType::NewDocument)
            continue;
        const auto &created = static_cast<const ServerNewContent &>(*event);
        const FilePtr &file = created.file;
        if (!file)
            continue;
        if (!created.objectDeleted && elsewhere.contains(file->documentId()) &&
            file->filename() == name &&
            listed->findParentFolder(file->parentId(), file->parentType()) == parent)
            return elsewhere.value(file->documentId());
        const FilePtr moved = otherRooms.value(file->documentId());
        if (!moved || moved == movedOut)
            continue;
        twoMovedOut = twoMovedOut || movedOut;
        movedOut = moved;
    }
    // Two made here and gone under the same name: which one is ours is
    // unknown.
    return twoMovedOut ? FilePtr() : movedOut;
}

// The folder the service made for the intent, when the listing has one at
// its place that the known content lacks.
FolderPtr OpenIntents::folderMadeFor(const CreatedAheadEntry &intent) const
{
    AccountContent *listed = engine_.listedContent();
    const FolderPtr parent = listed->findParentFolder(intent.parentId, intent.parentType);
    const FolderPtr made =
        parent ? parent->findSubFolder(VPath::fileName(intent.path)) : FolderPtr();
    if (!made || engine_.knownContent().findFolder(made->id()))
        return {};
    return made;
}

// The file or folder the intent was for: the one with its inode that no
// record holds, wherever the user moved it, or else whatever new item of
// its kind stands at its place. The file system hands a freed inode to the
// next file made, so a file found by its inode elsewhere is the one sent
// only while it still holds the bytes sent.
LocalFilePtr OpenIntents::itemOf(const CreatedAheadEntry &intent) const
{
    const auto unlinked = [&](const LocalFilePtr &item) {
        return item->isDir() == intent.folder && !item->file() && !item->folder() && !item->room();
    };
    const QString place = engine_.absolutePath(intent.path);
    const auto sameFile = [&](const LocalFilePtr &item) {
        const QString path = item->fullPath();
        if (inodeOf(path, intent.folder) != intent.inode)
            return false;
        if (intent.folder || path == place)
            return true;
        return item->size() == intent.size && !intent.checksum.isEmpty() &&
               engine_.fileUtils()->getChecksum(path) == intent.checksum;
    };
    QList<LocalFilePtr> folders{engine_.localRoot()};
    while (intent.inode != 0 && !folders.isEmpty()) {
        const LocalFilePtr folder = folders.takeLast();
        for (const LocalFilePtr &child : folder->children()) {
            if (unlinked(child) && sameFile(child))
                return child;
            if (child->isDir())
                folders.append(child);
        }
    }
    const LocalFilePtr atPlace = engine_.findExactLocalFile(place);
    return atPlace && unlinked(atPlace) ? atPlace : LocalFilePtr();
}

void OpenIntents::settleNewFolder(const CreatedAheadEntry &intent)
{
    const FolderPtr made = folderMadeFor(intent);
    const FolderPtr parent =
        made ? engine_.knownContent().findParentFolder(intent.parentId, intent.parentType)
             : FolderPtr();
    if (!parent) {
        log(QStringLiteral("%1 info: the service made no folder for %2").arg(Tag, intent.path));
        return;
    }
    const FolderPtr record = Folder::create();
    record->setId(made->id());
    record->setName(made->name());
    parent->addFolder(record);
    const LocalFilePtr local = itemOf(intent);
    if (local) {
        local->setFolder(record);
        writeAlternateStream(local->fullPath(), StreamName::FolderId, made->id());
    }
    log(QStringLiteral("%1 info: recorded folder %2 made for %3 whose answer never came; "
                       "its folder is %4")
            .arg(Tag, made->id(), intent.path, local ? local->fullPath() : QStringLiteral("gone")));
}

// Whether the service may still make the intent's document: the listing
// has its folder, and nothing under its name there, which the service would
// refuse it for.
bool OpenIntents::mayStillMake(const CreatedAheadEntry &intent) const
{
    const FolderPtr parent =
        engine_.listedContent()->findParentFolder(intent.parentId, intent.parentType);
    return parent && !parent->findFile(VPath::fileName(intent.path));
}

// A request the service still held when the listing was read makes the
// document later, under the name it carried: the intent stays open until a
// listing shows that name taken. Meanwhile the file goes up again as usual;
// the service makes only one document under one name, and the one it made
// late for the request is then recorded for the file. A file renamed
// meanwhile goes up under its new name, which does not stop the late one.
bool OpenIntents::settleNewFile(const CreatedAheadEntry &intent)
{
    const FilePtr made = madeFor(intent);
    const FolderPtr parent =
        made ? engine_.knownContent().findParentFolder(intent.parentId, intent.parentType)
             : FolderPtr();
    if (!made && mayStillMake(intent)) {
        log(QStringLiteral("%1 info: no document made for %2 yet; the service may still make it")
                .arg(Tag, intent.path));
        return false;
    }
    if (!parent) {
        log(QStringLiteral("%1 info: the service made no document for %2").arg(Tag, intent.path));
        return true;
    }
    // Recorded as the answer would have left it, at the intent's place: a
    // rename or move of the other device then comes down as one.
    const FilePtr record = File::recordOf(*made);
    record->setFilename(VPath::fileName(intent.path));
    record->setDate(intent.date);
    parent->addFile(record);
    const LocalFilePtr local = itemOf(intent);
    if (local) {
        local->setFile(record);
        writeAlternateStream(local->fullPath(), StreamName::DocumentId, made->documentId());
    }
    log(QStringLiteral("%1 info: recorded document %2 made for %3 whose answer never came; "
                       "its file is %4")
            .arg(Tag, made->documentId(), intent.path,
                 local ? local->fullPath() : QStringLiteral("gone")));
    return true;
}

// What the answer would have recorded, when the listing shows the service
// did what was asked and the known content does not have it yet.
bool OpenIntents::settle(const CreatedAheadEntry &intent)
{
    using Request = CreatedAheadEntry::Request;
    if (intent.request == Request::Revise)
        return settleRevision(intent);
    if (intent.request == Request::Create && intent.folder)
        settleNewFolder(intent);
    else if (intent.request == Request::Create)
        return settleNewFile(intent);
    else if (intent.request == Request::Land)
        settleLanding(intent);
    else if (intent.request == Request::Copy)
        settleCopy(intent);
    else if (intent.folder)
        settleFolderMove(intent);
    else
        settleFileMove(intent);
    return true;
}

void OpenIntents::settleFileMove(const CreatedAheadEntry &intent)
{
    AccountContent &known = engine_.knownContent();
    const FilePtr listedFile = engine_.listedContent()->findFile(intent.itemId);
    const FilePtr knownFile = known.findFile(intent.itemId);
    if (!listedFile || !knownFile)
        return;
    const QString name = VPath::fileName(intent.path);
    if (intent.request == CreatedAheadEntry::Request::Rename) {
        if (listedFile->filename() != name || knownFile->filename() == name)
            return;
        knownFile->setFilename(name);
    } else {
        const FolderPtr listedParent =
            engine_.listedContent()->findParentFolder(intent.parentId, intent.parentType);
        const FolderPtr knownParent = known.findParentFolder(intent.parentId, intent.parentType);
        if (!listedParent || !knownParent || !listedParent->isSameFolder(listedFile->folder()) ||
            knownParent->isSameFolder(knownFile->folder()))
            return;
        knownParent->takeFile(knownFile);
    }
    log(QStringLiteral("%1 info: recorded the move of document %2 to %3 whose answer never came")
            .arg(Tag, intent.itemId, intent.path));
}

void OpenIntents::settleFolderMove(const CreatedAheadEntry &intent)
{
    AccountContent &known = engine_.knownContent();
    const FolderPtr listedFolder = engine_.listedContent()->findFolder(intent.itemId);
    const FolderPtr knownFolder = known.findFolder(intent.itemId);
    if (!listedFolder || !knownFolder)
        return;
    const QString name = VPath::fileName(intent.path);
    if (intent.request == CreatedAheadEntry::Request::Rename) {
        if (listedFolder->name() != name || knownFolder->name() == name)
            return;
        knownFolder->setName(name);
    } else {
        const FolderPtr listedParent =
            engine_.listedContent()->findParentFolder(intent.parentId, intent.parentType);
        const FolderPtr knownParent = known.findParentFolder(intent.parentId, intent.parentType);
        if (!listedParent || !knownParent ||
            !listedParent->isSameFolder(listedFolder->parentFolder()) ||
            knownParent->isSameFolder(knownFolder->parentFolder()))
            return;
        knownParent->takeFolder(knownFolder);
    }
    log(QStringLiteral("%1 info: recorded the move of folder %2 to %3 whose answer never came")
            .arg(Tag, intent.itemId, intent.path));
}

// The revision the service made from the bytes sent, when it is still the
// document's current one and the known record is older. While both still
// show the revision it was to follow, the service may make it yet.
//
// The service gives the revision the name the request carried. When the
// file was renamed since and that rename went up before the service made
// the revision, the document is back under the name sent: the record takes
// that name, as the answer would have left it, so that the file's newer
// name goes up again as our own rename and is not taken for another
// device's rename back to the old one.
bool OpenIntents::settleRevision(const CreatedAheadEntry &intent)
{
    const FilePtr listedFile = engine_.listedContent()->findFile(intent.itemId);
    const FilePtr knownFile = engine_.knownContent().findFile(intent.itemId);
    if (!listedFile || !knownFile)
        return true;
    if (knownFile->id() == listedFile->id())
        return intent.id == 0 || knownFile->id() != intent.id;
    if (listedFile->checksum() != intent.checksum || listedFile->size() != intent.size)
        return true;
    knownFile->setId(listedFile->id());
    knownFile->setRevision(listedFile->revision());
    knownFile->setChecksum(listedFile->checksum());
    knownFile->setSize(listedFile->size());
    log(QStringLiteral("%1 info: recorded revision %2 of document %3 whose answer never came")
            .arg(Tag, QString::number(listedFile->revision()), intent.itemId));
    const QString sentName = VPath::fileName(intent.path);
    if (namesEqual(listedFile->filename(), sentName) &&
        !namesEqual(knownFile->filename(), sentName)) {
        log(QStringLiteral("%1 info: revision %2 of document %3 came under the name %4 it was "
                           "sent with, not %5: the file's name goes up again")
                .arg(Tag, QString::number(listedFile->revision()), intent.itemId,
                     listedFile->filename(), knownFile->filename()));
        knownFile->setFilename(listedFile->filename());
    }
    return true;
}

// The file that landed for the intent: the one at its place, or else the
// one file anywhere, that no record holds and whose mark names the landed
// revision. The mark was put on the file before it took its place and goes
// with it wherever the user moves it; a file at the place without it is
// one the download did not put there.
LocalFilePtr OpenIntents::landedItem(const CreatedAheadEntry &intent, const QString &mark) const
{
    const auto landed = [&](const LocalFilePtr &item) {
        return !item->isDir() && !item->file() &&
               readAlternateStream(item->fullPath(), StreamName::LandedRevision) == mark;
    };
    const LocalFilePtr atPlace = engine_.findExactLocalFile(engine_.absolutePath(intent.path));
    if (atPlace && landed(atPlace))
        return atPlace;
    LocalFilePtr found;
    QList<LocalFilePtr> folders{engine_.localRoot()};
    while (!folders.isEmpty()) {
        const LocalFilePtr folder = folders.takeLast();
        for (const LocalFilePtr &child : folder->children()) {
            if (child->isDir()) {
                folders.append(child);
            } else if (landed(child)) {
                // Copies kept the mark: which one is the file is unknown.
                if (found)
                    return {};
                found = child;
            }
        }
    }
    return found;
}

// The revision that landed, when the listing still has its document and the
// known content does not, and the file that landed is still there: the
// known record takes that revision, so that the file's bytes, its name and
// its place are compared with what landed. A file the user removed since
// is not taken for a removal: the document comes down again.
void OpenIntents::settleLanding(const CreatedAheadEntry &intent)
{
    AccountContent &known = engine_.knownContent();
    const FolderPtr parent = known.findParentFolder(intent.parentId, intent.parentType);
    const QString name = VPath::fileName(intent.path);
    if (!engine_.listedContent()->findFile(intent.itemId) || known.findFile(intent.itemId) ||
        !parent || parent->findFile(name))
        return;
    const FilePtr record = File::create();
    record->setDocumentId(intent.itemId);
    record->setId(intent.id);
    record->setRevision(intent.revision);
    record->setSize(intent.size);
    record->setChecksum(intent.checksum);
    record->setFilename(name);
    const LocalFilePtr local = landedItem(intent, record->landingMark());
    if (!local) {
        log(QStringLiteral("%1 info: no file landed for document %2 at %3")
                .arg(Tag, intent.itemId, intent.path));
        return;
    }
    record->setDate(local->lastModifiedUtc());
    parent->addFile(record);
    local->setFile(record);
    writeAlternateStream(local->fullPath(), StreamName::DocumentId, intent.itemId);
    log(QStringLiteral("%1 info: recorded revision %2 of document %3 that landed at %4 before "
                       "its record; its file is %5")
            .arg(Tag, QString::number(intent.revision), intent.itemId, intent.path,
                 local->fullPath()));
}

// The file a copy was made for: the one with the intent's inode, wherever
// in the copy's room the user moved it since, or else the one at its place,
// when it is the source's own file (moved into another room, it is still
// linked to the source's record) or a copy no record holds. A file
// elsewhere that only took a freed inode carries no id; one away from the
// place must carry the source's. One the user took out of the copy's room
// again is not the copy's: the copy comes down on its own.
LocalFilePtr OpenIntents::copiedItem(const CreatedAheadEntry &intent, const FilePtr &source,
                                     const RoomPtr &room) const
{
    const auto candidate = [&](const LocalFilePtr &item, bool atPlace) {
        if (item->isDir() || item->folder() || item->room())
            return false;
        const RoomPtr holder = enclosingRoom(item->parent());
        if (!room || !holder || holder->id() != room->id())
            return false;
        if (item->file())
            return source && item->file() == source;
        return atPlace ||
               readAlternateStream(item->fullPath(), StreamName::DocumentId) == intent.itemId;
    };
    QList<LocalFilePtr> folders{engine_.localRoot()};
    while (intent.inode != 0 && !folders.isEmpty()) {
        const LocalFilePtr folder = folders.takeLast();
        for (const LocalFilePtr &child : folder->children()) {
            if (child->isDir())
                folders.append(child);
            else if (inodeOf(child->fullPath(), false) == intent.inode && candidate(child, false))
                return child;
        }
    }
    const LocalFilePtr atPlace = engine_.findExactLocalFile(engine_.absolutePath(intent.path));
    return atPlace && candidate(atPlace, true) ? atPlace : LocalFilePtr();
}

// The copy the service made, when the listing has it in the destination
// with the bytes that were copied and the known content lacks it: recorded
// as the copy's answer would have left it, under the name the service gave
// it, for the file it was made for. The document's own file moved into
// another room leaves the source's record, as the answer would have: the
// original comes down again at its place, and a file the user wrote there
// meanwhile is its next revision.
void OpenIntents::settleCopy(const CreatedAheadEntry &intent)
{
    AccountContent &known = engine_.knownContent();
    const FilePtr made = madeFor(intent);
    const FolderPtr parent =
        made ? known.findParentFolder(intent.parentId, intent.parentType) : FolderPtr();
    if (!parent) {
        log(QStringLiteral("%1 info: the service made no copy of document %2 for %3")
                .arg(Tag, intent.itemId, intent.path));
        return;
    }
    const FilePtr record = File::recordOf(*made);
    record->setDate(intent.date);
    const FilePtr source = known.findFile(intent.itemId);
    const LocalFilePtr local = copiedItem(intent, source, parent->room());
    if (local && source && local->file() == source) {
        queue_.noteDeletionIgnored(source);
        if (const FolderPtr folder = source->folder())
            folder->removeFile(source);
    }
    parent->addFile(record);
    if (local) {
        local->setFile(record);
        writeAlternateStream(local->fullPath(), StreamName::DocumentId, made->documentId());
    }
    log(QStringLiteral("%1 info: recorded document %2 copied from %3 for %4 whose answer never "
                       "came; its file is %5")
            .arg(Tag, made->documentId(), intent.itemId, intent.path,
                 local ? local->fullPath() : QStringLiteral("gone")));
}

void OpenIntents::log(const QString &line) const
{
    if (Logger *logger = engine_.logger())
        logger->log(line, 1);
}
