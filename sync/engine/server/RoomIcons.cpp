/*
 * Keeps a table of the server's external services, keyed by service code, and sets each room's
 * local folder icon from the icon of its service. setRoomIcon fetches the whole table again when a
 * room names a code the table lacks, then looks the icon up in the icon cache and downloads it
 * when the cache has none. refreshServices rebuilds the table from scratch and passes over every
 * known room without forcing, so only icons that had to be downloaded are applied.
 */
#include "sync/engine/server/RoomIcons.h"

#include "core/base/Logger.h"
#include "core/fs/FolderIcon.h"
#include "core/model/AccountContent.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/ServiceInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/icons/IconCache.h"
#include "sync/queue/EngineLink.h"

namespace {
// A code that appears twice in the list keeps the later entry.
void fillServiceTable(QMap<QString, QSharedPointer<ServiceInfo>> &table,
                      const QList<QSharedPointer<ServiceInfo>> &list)
{
    table.clear();
    for (const QSharedPointer<ServiceInfo> &service : list)
        table[service->code] = service;
}
} // namespace

void RoomIcons::setRoomIcon(const RoomPtr &room, bool force)
{
    const QString tag = QStringLiteral("VSyncFiles::setRoomIcon");
    // The fetch status is not looked at: whatever list comes back replaces the whole table.
    if (!services_.contains(room->service())) {
        QList<QSharedPointer<ServiceInfo>> list;
        engine_.connection()->getServices(list);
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
    // A cached icon is applied only when forced; a downloaded one always is, since the folder
    // cannot have shown it yet.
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
    // A room without a local folder gets no icon.
    if (const LocalFilePtr folder = room->localFile())
        setFolderIcon(folder->fullPath(), icon);
}

void RoomIcons::refreshServices()
{
    // Cleared before the fetch, so after a failed fetch the table stays empty and the next
    // setRoomIcon fetches it again.
    services_.clear();
    QList<QSharedPointer<ServiceInfo>> list;
    const VStatus status = engine_.connection()->getServices(list);
    if (!status.isOk()) {
        log(QStringLiteral("VSyncFiles::refreshServices error: could no get services list"));
        return;
    }
    fillServiceTable(services_, list);
    for (const RoomPtr &room : engine_.knownContent().rooms()) {
        const QSharedPointer<ServiceInfo> service = services_.value(room->service());
        if (!service)
            continue;
        if (iconCache_)
            iconCache_->checkUpToDate(service->iconUrl);
        setRoomIcon(room, false);
    }
}

void RoomIcons::log(const QString &line) const
{
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
