// Room icons and the service table of the engine.
#include "sync/engine/VSyncFiles.h"

#include "core/fs/FolderIcon.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/ServiceInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/icons/IconCache.h"

namespace {
// Replaces the table's contents with the list, keyed by service code; when two services share a
// code, the later one stays.
void fillServiceTable(QMap<QString, QSharedPointer<ServiceInfo>> &table,
                      const QList<QSharedPointer<ServiceInfo>> &list)
{
    table.clear();
    for (const QSharedPointer<ServiceInfo> &service : list)
        table[service->code] = service;
}
} // namespace

void VSyncFiles::setRoomIcon(const RoomPtr &room, bool force)
{
    const QString tag = QStringLiteral("VSyncFiles::setRoomIcon");
    // The table is refetched only when the room's service is missing from it. The fetch's status
    // is not checked here, and a service still missing afterwards is logged below.
    if (!services_.contains(room->service())) {
        QList<QSharedPointer<ServiceInfo>> list;
        connection_->getServices(list);
        fillServiceTable(services_, list);
    }
    const QSharedPointer<ServiceInfo> service = services_.value(room->service());
    if (!service) {
        log(QStringLiteral("%1 error: could not find service %2 for room")
                .arg(tag, room->service()));
        return;
    }
    if (!iconCache_)
        return;
    QString icon = iconCache_->iconPath(service->iconUrl);
    // A cached icon is applied only when forced, while an icon that had to be downloaded is always
    // applied.
    bool apply = force;
    if (icon.isEmpty()) {
        apply = true;
        icon = iconCache_->downloadIcon(service->iconUrl);
    }
    if (icon.isEmpty()) {
        log(QStringLiteral("%1 error: couldn't find icon %2 for %3")
                .arg(tag, service->iconUrl.toString(), service->code));
        return;
    }
    if (!apply)
        return;
    if (const LocalFilePtr folder = room->localFile())
        setFolderIcon(folder->fullPath(), icon);
}

void VSyncFiles::refreshServices()
{
    // The table is cleared first, so after a failed fetch setRoomIcon finds no service and
    // refetches on its next call.
    services_.clear();
    QList<QSharedPointer<ServiceInfo>> list;
    const VStatus status = connection_->getServices(list);
    if (!status.isOk()) {
        log(QStringLiteral("VSyncFiles::refreshServices error: could no get services list"));
        return;
    }
    fillServiceTable(services_, list);
    for (const RoomPtr &room : rootContent_.rooms()) {
        const QSharedPointer<ServiceInfo> service = services_.value(room->service());
        if (!service)
            continue;
        if (iconCache_)
            iconCache_->checkUpToDate(service->iconUrl);
        // Unforced: the folder icon is set again only when iconPath finds no cached icon and one
        // is downloaded.
        setRoomIcon(room, false);
    }
}
