/*
 * Empties, tests and digests the change lists that one collection of the build fills. The digest
 * feeds every list in a fixed order into one SHA-1 hash, each entry reduced to an identity string:
 * a room's id, a folder's id with its parent's id, a document's id with its revision id, or a
 * local item's full path, with an empty string for a null entry. Each list begins with its size
 * and ends with ";", so an entry cannot slide from one list into the next without changing the
 * digest.
 */
#include "sync/queue/ChangeLists.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"

#include <QCryptographicHash>

namespace {

QString identity(const RoomPtr &room)
{
    return room ? room->id() : QString();
}

QString identity(const FolderPtr &folder)
{
    // The parent id is part of a folder's identity, so the same folder moved under another parent
    // gives another digest.
    return folder ? folder->id() + QLatin1Char('@') + folder->parentId() : QString();
}

QString identity(const FilePtr &file)
{
    // The revision id is part of a file's identity, so a new revision of the same document gives
    // another digest.
    return file ? file->documentId() + QLatin1Char('#') + QString::number(file->id()) : QString();
}

QString identity(const LocalFilePtr &item)
{
    return item ? item->fullPath() : QString();
}

template <typename List> void addList(QCryptographicHash &hash, const List &list)
{
    hash.addData(QByteArray::number(list.size()));
    for (const auto &entry : list) {
        hash.addData(QByteArrayView("|"));
        hash.addData(identity(entry).toUtf8());
    }
    hash.addData(QByteArrayView(";"));
}

} // namespace

void ChangeLists::reset()
{
    *this = ChangeLists();
}

bool ChangeLists::isEmpty() const
{
    return roomsGoneOnServer.isEmpty() && roomsNewOnServer.isEmpty() &&
           roomsRenamedOnServer.isEmpty() && foldersGoneOnServer.isEmpty() &&
           foldersNewOnServer.isEmpty() && foldersMovedOnServer.isEmpty() &&
           filesGoneOnServer.isEmpty() && filesNewOnServer.isEmpty() &&
           filesChangedOnServer.isEmpty() && filesMovedOnServer.isEmpty() &&
           foldersGoneLocally.isEmpty() && foldersReplacedLocally.isEmpty() &&
           foldersNewLocally.isEmpty() && foldersMovedLocally.isEmpty() &&
           filesGoneLocally.isEmpty() && filesChangedLocally.isEmpty() &&
           filesMovedLocally.isEmpty() && filesNewLocally.isEmpty() && copiesMadeLocally.isEmpty();
}

QByteArray ChangeLists::signature() const
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    addList(hash, roomsGoneOnServer);
    addList(hash, roomsNewOnServer);
    addList(hash, roomsRenamedOnServer);
    addList(hash, foldersGoneOnServer);
    addList(hash, foldersNewOnServer);
    addList(hash, foldersMovedOnServer);
    addList(hash, filesGoneOnServer);
    addList(hash, filesNewOnServer);
    addList(hash, filesChangedOnServer);
    addList(hash, filesMovedOnServer);
    addList(hash, foldersGoneLocally);
    addList(hash, foldersReplacedLocally);
    addList(hash, foldersNewLocally);
    addList(hash, foldersMovedLocally);
    addList(hash, filesGoneLocally);
    addList(hash, filesChangedLocally);
    addList(hash, filesMovedLocally);
    addList(hash, filesNewLocally);
    // Each copy is split into its source and its file, in two lists of the same order, so the
    // pairs are still told apart by position.
    QList<LocalFilePtr> copies;
    QList<FilePtr> sources;
    for (const LocalCopy &entry : copiesMadeLocally) {
        sources.append(entry.source);
        copies.append(entry.copy);
    }
    addList(hash, sources);
    addList(hash, copies);
    return hash.result();
}
