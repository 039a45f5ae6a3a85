/*
 * Helpers that tie the queue to the local tree and the known content. They find a local item by
 * path, with or without regard to case, and set each known room's icon. They build queue items for
 * context-menu uploads, rename a file or folder as a conflict, and check a file's extension
 * against the room's service.
 */
#include "sync/queue/EngineLink.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "net/api/ServiceInfo.h"
#include "sync/engine/local/ConflictCopier.h"

QString EngineLink::absolutePath(const QString &relative) const
{
    return VPath::join(absoluteRootPath(), relative);
}

LocalFilePtr EngineLink::findLocalFile(const QString &path) const
{
    const LocalFilePtr root = localRoot();
    if (!root)
        return LocalFilePtr();
    const QString rootPath = root->fullPath();
    if (namesEqual(path, rootPath))
        return root;
    // Only the root's prefix is matched regardless of case; the rest is left to findChild.
    const QString prefix = rootPath + QLatin1Char('/');
    if (!path.startsWith(prefix, Qt::CaseInsensitive))
        return LocalFilePtr();
    return root->findChild(path.mid(prefix.size()));
}

LocalFilePtr EngineLink::findExactLocalFile(const QString &path) const
{
    const LocalFilePtr root = localRoot();
    if (!root)
        return LocalFilePtr();
    const QString rootPath = root->fullPath();
    if (path == rootPath)
        return root;
    if (!path.startsWith(rootPath + QLatin1Char('/')))
        return LocalFilePtr();
    // Each step compares the found child's name exactly, so a child findChild returns under a name
    // that differs, such as one in another case, yields null.
    LocalFilePtr item = root;
    const QStringList names = path.mid(rootPath.size() + 1).split(QLatin1Char('/'));
    for (const QString &name : names) {
        item = item->findChild(name);
        if (!item || item->name() != name)
            return LocalFilePtr();
    }
    return item;
}

void EngineLink::setRoomIcons()
{
    for (const RoomPtr &room : knownContent().rooms())
        setRoomIcon(room, false);
}

// A context-menu upload is carried by three records of its own that belong
// to no tree: the file, the item the user chose, and the target room.
QList<QueueItem> EngineLink::externUploads() const
{
    QList<QueueItem> items;
    const QSet<ExternFile> pending = externFiles();
    for (const auto &request : pending) {
        QueueItem item(QueueItemKind::ServerExternCreateFile);
        item.localFile = LocalFile::create();
        // The local file's name holds the request's whole path.
        item.localFile->setName(request.path);
        item.localFile->refresh();
        item.folder = Folder::create();
        item.folder->setName(request.name);
        item.room = Room::create();
        item.room->setName(request.roomName);
        items.append(item);
    }
    return items;
}

bool EngineLink::renameAsConflict(const LocalFilePtr &item, int conflictKind,
                                  const QString &namedAfter)
{
    const QString path = item->fullPath();
    const bool renamed = namedAfter.isEmpty()
                             ? renameConflictingFile(path, conflictKind)
                             : ConflictCopier(*this).renameAfter(path, namedAfter, conflictKind);
    if (renamed)
        return true;
    // When the rename fails, the item leaves the tree and the content file is saved. Its id
    // attributes are then cleared, so the next collection does not read a document id from the
    // file and take it for a copy of that document.
    removeFromTree(item);
    saveContent();
    if (item->isDir())
        clearIdStreams(path);
    else
        removeAlternateStream(path, StreamName::DocumentId);
    return false;
}

bool EngineLink::isExtensionSupported(const LocalFilePtr &item) const
{
    const FolderPtr folder = enclosingFolder(item);
    const RoomPtr room = folder ? folder->room() : RoomPtr();
    if (!room)
        return true;
    const QSharedPointer<ServiceInfo> found = service(room->service());
    if (!found || found->extensions.isEmpty())
        return true;
    const QString name = item->name();
    // The text after the last dot is lowercased: "Report.PDF" gives "pdf". With no dot,
    // lastIndexOf gives -1, so "README" yields "readme".
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return found->extensions.contains(extension, Qt::CaseInsensitive);
}
