#include "sync/queue/conflicts/NewServerFileRules.h"

#include "core/fs/AlternateStream.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "sync/queue/SyncQueue.h"

bool NewServerFileRules::apply()
{
    if (lists().filesNewOnServer.isEmpty())
        return false;
    indexNewLocalFiles();
    const QList<FilePtr> created = lists().filesNewOnServer;
    for (const FilePtr &document : created) {
        if (settleNewNew(document) || settleNewMoveTo(document))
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
