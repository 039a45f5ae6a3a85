#include "sync/queue/conflicts/NewServerFileRules.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/PathPresence.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "sync/engine/local/ConflictCopier.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool NewServerFileRules::apply()
{
    if (lists().filesNewOnServer.isEmpty())
        return false;
    indexNewLocalFiles();
    const QList<FilePtr> created = lists().filesNewOnServer;
    for (const FilePtr &document : created) {
        if (settleNewNew(document) || settleNewMoveTo(document) || settleCrossedMove(document))
            return true;
    }
    if (!adopted_.isEmpty())
        saveContent();
    return repeatAsked();
}

// The walks see every new local file, and every new local folder, which is
// in a new document's way as much as a file; an index by place keeps the
// pairing linear when thousands of documents meet thousands of files.
void NewServerFileRules::indexNewLocalFiles()
{
    const QList<LocalFilePtr> items = newFilesAndCopies() + lists().foldersNewLocally;
    for (const LocalFilePtr &item : items) {
        const LocalFilePtr parent = item->parent();
        const FolderPtr folder = parent ? parent->folder() : FolderPtr();
        if (folder)
            newByPlace_[placeKey(folder, item->name())].append(item);
    }
}

QString NewServerFileRules::placeKey(const FolderPtr &folder, const QString &name)
{
    QString where;
    if (folder->isRoot()) {
        const RoomPtr room = folder->room();
        where = QStringLiteral("room:") + (room ? room->id() : QString());
    } else {
        where = QStringLiteral("folder:") + folder->id();
    }
    return where + QLatin1Char('/') + nameKey(name);
}

bool NewServerFileRules::settleNewNew(const FilePtr &document)
{
    const FolderPtr folder = document->folder();
    if (!folder)
        return false;
    bool renamed = false;
    const QList<LocalFilePtr> items = newByPlace_.value(placeKey(folder, document->filename()));
    for (const LocalFilePtr &item : items) {
        const LocalFilePtr parent = item->parent();
        const FolderPtr known = parent ? parent->folder() : FolderPtr();
        if (adopted_.contains(item.get()) || !sameFolder(known, folder) ||
            !namesEqual(item->name(), document->filename()))
            continue;
        if (keepClashingItem(item, document->filename())) {
            renamed = true;
        } else if (sameBytes(document, item)) {
            adopt(document, item, known);
        } else if (!item->isDir() && queue().takeIgnoredDeletion(document)) {
            // The user removed the document's file and wrote this one in its
            // place before the document came back: the removal never went
            // up, so this is the document's next revision.
            log(QStringLiteral("%1 info: written anew where its removed file was %2"),
                LocalFile::toString(item));
            adopt(document, item, known);
        } else {
            log(QStringLiteral("%1 conflict: new-new file %2 %3"), File::toString(document),
                LocalFile::toString(item));
            askRepeat();
            queue().renameLocalAsConflict(item, 0);
            renamed = true;
        }
    }
    if (renamed && !adopted_.isEmpty())
        saveContent();
    return renamed;
}

bool NewServerFileRules::settleNewMoveTo(const FilePtr &document)
{
    bool renamed = false;
    const QList<FilePtr> moved = lists().filesMovedLocally;
    for (const FilePtr &file : moved) {
        const LocalFilePtr item = file->localFile();
        if (!queue().matchesFileLocation(document, item))
            continue;
        if (keepClashingItem(item, document->filename())) {
            renamed = true;
            continue;
        }
        log(QStringLiteral("%1 conflict: new-moveto file %2 %3"), File::toString(document),
            LocalFile::toString(item));
        askRepeat();
        queue().renameLocalAsConflict(item, 3);
        renamed = true;
    }
    if (renamed && !adopted_.isEmpty())
        saveContent();
    return renamed;
}

// The new-moveto case met one pass late: the last execution moved a synced
// file into the document's folder on the server after another device had
// made the document there, unseen by that build. The server now holds both
// under one name, and the disk the file alone, so the document cannot come
// down. The file goes back to the folder it left, on disk first, so that
// the next collection sends its move back and the document takes the place.
bool NewServerFileRules::settleCrossedMove(const FilePtr &document)
{
    const FolderPtr listedFolder = document->folder();
    const FolderPtr folder =
        listedFolder ? engine().knownContent().findSameFolder(listedFolder) : FolderPtr();
    const FilePtr known = folder ? folder->findFile(document->filename()) : FilePtr();
    const LocalFilePtr item = known ? known->localFile() : LocalFilePtr();
    if (!item || !queue().matchesFileLocation(document, item))
        return false;
    const FilePtr listed = engine().listedContent()->findFile(known->documentId());
    if (!listed || listed->id() != known->id() || !queue().matchesFileLocation(listed, item))
        return false;
    const FolderPtr left = queue().folderMovedOutOf(known);
    const LocalFilePtr leftItem = left ? left->localFile() : LocalFilePtr();
    if (!leftItem || queue().isSetAside(leftItem))
        return false;
    const QString from = item->fullPath();
    const QString back = VPath::join(leftItem->fullPath(), item->name());
    if (engine().findLocalFile(back) || PathPresence::somethingAt(back))
        return false;
    const QString itemText = LocalFile::toString(item);
    if (!queue().renameOnDisk(from, back))
        return false;
    leftItem->addChild(item);
    log(QStringLiteral(
            "%1 conflict: new-moveto file %2 %3, whose move went up first: it goes back"),
        File::toString(document), itemText);
    engine().notifier().notify(SyncEventCode::ConflictCopy, engine().toNativePath(from),
                               ConflictCopier::conflictText(3, false));
    askRepeat();
    return true;
}

// The local file becomes the document as it is: no transfer. Its id
// attribute names the document from now on, so that a copy adopted this way
// no longer names the file it was copied from.
void NewServerFileRules::adopt(const FilePtr &document, const LocalFilePtr &item,
                               const FolderPtr &folder)
{
    const FilePtr record = File::create();
    record->setDocumentId(document->documentId());
    record->setChecksum(document->checksum());
    record->setId(document->id());
    record->setFilename(document->filename());
    record->setSize(document->size());
    record->setRevision(document->revision());
    record->setDate(item->lastModifiedUtc());
    item->setFile(record);
    folder->addFile(record);
    writeAlternateStream(item->fullPath(), StreamName::DocumentId, document->documentId());
    adopted_.insert(item.get());
    askRepeat();
}
