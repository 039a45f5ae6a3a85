#include "sync/queue/EngineLink.h"

#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "core/settings/Conf.h"
#include "net/api/ServiceInfo.h"
#include "sync/engine/VSyncFiles.h"

EngineLink::EngineLink(VSyncFiles &owner)
    : owner_(owner)
{}

AccountContent &EngineLink::knownContent() const
{
    return owner_.rootContent();
}

AccountContent *EngineLink::listedContent() const
{
    return owner_.serverContent().get();
}

LocalFilePtr EngineLink::localRoot() const
{
    return owner_.localRoot();
}

VNetworkConnection &EngineLink::connection() const
{
    return *owner_.connection();
}

SyncNotifier &EngineLink::notifier() const
{
    return owner_.notifier();
}

bool EngineLink::stopRequested() const
{
    return owner_.isCancelled();
}

int EngineLink::parallelTransfers() const
{
    return owner_.conf() ? owner_.conf()->parallelTransfers() : Conf::DefaultParallelTransfers;
}

void EngineLink::saveContent() const
{
    owner_.saveContent();
}

void EngineLink::setRoomIcons() const
{
    for (const RoomPtr &room : knownContent().rooms())
        owner_.setRoomIcon(room, false);
}

// A context-menu upload is carried by three records of its own that belong
// to no tree: the file, the item the user chose, and the target room.
QList<QueueItem> EngineLink::externUploads() const
{
    QList<QueueItem> items;
    const auto pending = owner_.externFiles();
    for (const auto &request : pending) {
        QueueItem item(QueueItemKind::ServerExternCreateFile);
        item.localFile = LocalFile::create();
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

bool EngineLink::renameAsConflict(const LocalFilePtr &item, int conflictKind) const
{
    const QString path = item->fullPath();
    if (owner_.renameConflictingFile(path, conflictKind))
        return true;
    owner_.removeFromTree(item);
    owner_.saveContent();
    if (item->isDir())
        owner_.clearIdStreams(path);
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
    const QSharedPointer<ServiceInfo> service = owner_.services().value(room->service());
    if (!service || service->extensions.isEmpty())
        return true;
    const QString name = item->name();
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return service->extensions.contains(extension, Qt::CaseInsensitive);
}
