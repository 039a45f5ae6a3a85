/*
 * Holds the shared tools of the conflict rule groups. These are access to the queue's change lists
 * and engine link, level-1 logging tagged with one caller name, and byte and place comparisons
 * between a listed document and a local file. It also holds the settle steps, which record a
 * harmless difference as no conflict. When a settle step's conditions hold, it updates the known
 * record, saves the content, drops the settled entries from the change lists and asks for a
 * repeat, so the next collection sees the recorded state.
 */
#include "sync/queue/conflicts/ConflictGroup.h"

#include "core/base/Logger.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"
#include "sync/queue/conflicts/FolderTakeBack.h"

namespace {
// Fills %1 of every format passed to log, so every group's lines carry the same caller name.
const QString Caller = QStringLiteral("SyncQueue::handleQueueConflicts");

FolderPtr placeOf(const LocalFilePtr &item)
{
    const LocalFilePtr parent = item ? item->parent() : LocalFilePtr();
    return parent ? parent->folder() : FolderPtr();
}
} // namespace

ConflictGroup::ConflictGroup(SyncQueue &queue, bool &repeat)
    : queue_(queue)
    , repeat_(repeat)
{}

void ConflictGroup::askRepeat()
{
    repeat_ = true;
}

EngineLink &ConflictGroup::engine() const
{
    return queue_.engine();
}

ChangeLists &ConflictGroup::lists() const
{
    return queue_.lists();
}

void ConflictGroup::log(const QString &format) const
{
    // Without a logger the line is dropped.
    if (Logger *logger = queue_.logger())
        logger->log(format.arg(Caller), 1);
}

void ConflictGroup::log(const QString &format, const QString &first) const
{
    if (Logger *logger = queue_.logger())
        logger->log(format.arg(Caller, first), 1);
}

void ConflictGroup::log(const QString &format, const QString &first, const QString &second) const
{
    if (Logger *logger = queue_.logger())
        logger->log(format.arg(Caller, first, second), 1);
}

void ConflictGroup::saveContent() const
{
    engine().saveContent();
}

QList<LocalFilePtr> ConflictGroup::newFilesAndCopies() const
{
    // Works on a copy of filesNewLocally, appending the copies to it, so the lists themselves stay
    // unchanged.
    QList<LocalFilePtr> items = lists().filesNewLocally;
    for (const LocalCopy &entry : std::as_const(lists().copiesMadeLocally))
        items.append(entry.copy);
    return items;
}

bool ConflictGroup::sameBytes(const FilePtr &document, const LocalFilePtr &item) const
{
    // The cheap checks come first. A directory, a document with no checksum or with size -1, or a
    // size mismatch each return false without reading the file. Only an equal size leads to
    // hashing the local bytes.
    if (!item || item->isDir() || document->checksum().isEmpty() || document->size() == -1 ||
        item->size() != document->size())
        return false;
    return queue_.fileUtils().getChecksum(item->fullPath()) == document->checksum();
}

// The known record takes the document's revision, which the local file
// holds, and the local file's time.
void ConflictGroup::takeRevision(const FilePtr &known, const FilePtr &document,
                                 const LocalFilePtr &item)
{
    known->setId(document->id());
    known->setRevision(document->revision());
    known->setChecksum(document->checksum());
    known->setSize(document->size());
    // The date comes from the local file, not the document, so the local side does not count as
    // modified on the next collection.
    known->setDate(item->lastModifiedUtc());
}

bool ConflictGroup::landedFrom(const FilePtr &document, const LocalFilePtr &item)
{
    // Directories and documents without an id return false before the stream is read.
    return item && !item->isDir() && !document->documentId().isEmpty() &&
           readAlternateStream(item->fullPath(), StreamName::LandedRevision) ==
               document->landingMark();
}

// The record's stamp goes with its checksum: the next collection reads the
// bytes.
bool ConflictGroup::settleIfLanded(const FilePtr &document, const FilePtr &known)
{
    const LocalFilePtr item = known->localFile();
    if (!landedFrom(document, item))
        return false;
    log(QStringLiteral("%1 info: revision landed before it was recorded, changed since %2"),
        LocalFile::toString(item));
    takeRevision(known, document, item);
    saveContent();
    // Only the server change is dropped. The local change stays in filesChangedLocally and is
    // weighed again against the recorded revision.
    lists().filesChangedOnServer.removeAll(document);
    askRepeat();
    return true;
}

bool ConflictGroup::settleIfAlike(const FilePtr &document, const FilePtr &known)
{
    const LocalFilePtr item = known->localFile();
    const FolderPtr place = placeOf(item);
    // The name check is an exact string comparison, so a name that differs only in case is not
    // settled here.
    if (!item || !place || item->name() != document->filename() ||
        !sameFolder(place, document->folder()) || !sameBytes(document, item))
        return false;
    log(QStringLiteral("%1 info: same file on both sides, no conflict %2"),
        LocalFile::toString(item));
    takeRevision(known, document, item);
    known->setFilename(document->filename());
    // The record moves under the local parent only when it is filed elsewhere, so a rename in
    // place keeps its folder.
    if (known->folder() != place)
        place->takeFile(known);
    saveContent();
    // The edit and move entries of both sides are removed, because the record now equals both
    // sides.
    lists().filesChangedLocally.removeAll(known);
    lists().filesMovedLocally.removeAll(known);
    lists().filesChangedOnServer.removeAll(document);
    lists().filesMovedOnServer.removeAll(document);
    askRepeat();
    return true;
}

bool ConflictGroup::settleContentIfAlike(const FilePtr &document, const FilePtr &known)
{
    const LocalFilePtr item = known->localFile();
    // Applies only to a file moved locally. Its move entries stay in their lists for the next
    // collection.
    if (!item || !lists().filesMovedLocally.contains(known) || !sameBytes(document, item))
        return false;
    log(QStringLiteral("%1 info: same bytes on both sides, only the move is left %2"),
        LocalFile::toString(item));
    takeRevision(known, document, item);
    saveContent();
    lists().filesChangedLocally.removeAll(known);
    lists().filesChangedOnServer.removeAll(document);
    askRepeat();
    return true;
}

bool ConflictGroup::settleMoveIfAlike(const FilePtr &document, const FilePtr &known)
{
    const LocalFilePtr item = known->localFile();
    const FolderPtr place = placeOf(item);
    if (!item || !place || item->name() != document->filename() ||
        !sameFolder(place, document->folder()))
        return false;
    log(QStringLiteral("%1 info: same move on both sides, no conflict %2"),
        LocalFile::toString(item));
    // Revision, checksum and size keep their last-sync values.
    known->setFilename(document->filename());
    if (known->folder() != place)
        place->takeFile(known);
    saveContent();
    lists().filesMovedLocally.removeAll(known);
    lists().filesMovedOnServer.removeAll(document);
    askRepeat();
    return true;
}

bool ConflictGroup::settleIfAlike(const FolderPtr &folder, const FolderPtr &known)
{
    const LocalFilePtr item = known->localFile();
    const FolderPtr place = placeOf(item);
    if (!item || !place || item->name() != folder->name() ||
        !sameFolder(place, folder->parentFolder()))
        return false;
    // The folder is taken under its local parent when it is filed elsewhere. If takeFolder fails,
    // this returns false before the rename or the save.
    if (known->parentFolder() != place && !place->takeFolder(known))
        return false;
    log(QStringLiteral("%1 info: same folder move on both sides, no conflict %2"),
        LocalFile::toString(item));
    known->setName(folder->name());
    saveContent();
    lists().foldersMovedLocally.removeAll(known);
    lists().foldersMovedOnServer.removeAll(folder);
    askRepeat();
    return true;
}

bool ConflictGroup::keepClashingItem(const LocalFilePtr &item, const QString &serverName)
{
    // An item that already bears the exact server name is no clash here.
    if (!item || item->name() == serverName)
        return false;
    log(QStringLiteral("%1 conflict: name clash, %2 left as it is beside \"%3\""),
        LocalFile::toString(item), serverName);
    reportNameClash(item);
    // Once set aside, the item stays out of this build.
    queue_.setAside().append(item);
    askRepeat();
    return true;
}

void ConflictGroup::reportNameClash(const LocalFilePtr &item) const
{
    engine().reportNameClash(item);
}

bool ConflictGroup::sameFolder(const FolderPtr &a, const FolderPtr &b)
{
    if (!a || !b)
        return false;
    // A root matches only another root of the same room id. A root never matches a sub-folder,
    // even one of its own room.
    if (a->isRoot() || b->isRoot()) {
        const RoomPtr roomA = a->room();
        const RoomPtr roomB = b->room();
        return a->isRoot() && b->isRoot() && roomA && roomB && roomA->id() == roomB->id();
    }
    return a->isSameFolder(b);
}

void ConflictGroup::takeBackFolders(const LocalFilePtr &local, const FolderPtr &listed,
                                    const FolderPtr &known)
{
    // A temporary FolderTakeBack does the walk over the same queue.
    FolderTakeBack(queue_).takeBack(local, listed, known);
}
