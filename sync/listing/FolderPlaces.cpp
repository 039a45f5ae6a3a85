#include "sync/listing/FolderPlaces.h"

#include "core/model/Folder.h"
#include "sync/listing/EventFetcher.h"

#include <algorithm>

// The fetcher ends its paging at a page that kept fewer events than it
// asked for, which skipped elements also make short: the reading goes on
// from the newest revision read until a request reads nothing newer.
VStatus FolderPlaces::read(VNetworkConnection &connection, const QString &roomId)
{
    EventFetcher fetcher(connection);
    qint64 from = 0;
    for (;;) {
        ServerEventList events;
        const VStatus status = fetcher.fetch(roomId, from, events);
        if (!status.isOk())
            return status;
        for (const ServerEventPtr &event : std::as_const(events))
            apply(*event);
        if (fetcher.lastRevisionRead() <= from)
            break;
        from = fetcher.lastRevisionRead();
    }
    revision_ = from;
    return VStatus();
}

bool FolderPlaces::holdsFolders(const QString &folderId) const
{
    return std::any_of(parents_.cbegin(), parents_.cend(),
                       [&](const QString &parentId) { return parentId == folderId; });
}

void FolderPlaces::apply(const ServerEvent &event)
{
    switch (event.type) {
    case ServerEventType::NewFolder: {
        const auto &created = static_cast<const ServerNewContent &>(event);
        if (!created.folder)
            return;
        // A folder deleted since is named only by its id.
        if (created.objectDeleted)
            parents_.remove(created.folder->id());
        else
            place(created.folder->id(), created.folder->parentId(), created.folder->parentType());
        return;
    }
    case ServerEventType::MovedFolder: {
        const auto &move = static_cast<const ServerMovedContent &>(event);
        place(move.sourceId, move.destinationId, move.destinationType);
        return;
    }
    case ServerEventType::DeletedFolder:
        parents_.remove(static_cast<const ServerDeletedContent &>(event).id);
        return;
    default:
        return;
    }
}

void FolderPlaces::place(const QString &folderId, const QString &parentId, int parentType)
{
    parents_.insert(folderId, parentType == ParentType::Folder ? parentId : QString());
}
