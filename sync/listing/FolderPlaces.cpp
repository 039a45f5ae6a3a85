#include "sync/listing/FolderPlaces.h"

#include "core/model/Folder.h"
#include "sync/listing/EventFetcher.h"

#include <algorithm>

FolderPlaces::FolderPlaces(qint64 since)
    : since_(since)
    , revision_(since)
{}

// The fetcher ends its paging at a page that kept fewer events than it
// asked for, which skipped elements also make short: the reading goes on
// from the newest revision read until it reaches the target or a request
// reads nothing newer. It reads at least once, so that what came after the
// target is seen too; a room that changes all the while does not keep it
// reading.
VStatus FolderPlaces::catchUp(VNetworkConnection &connection, const QString &roomId, qint64 target,
                              ServerEventList *read)
{
    EventFetcher fetcher(connection);
    do {
        const qint64 from = revision_;
        ServerEventList events;
        const VStatus status = fetcher.fetch(roomId, from, events);
        for (const ServerEventPtr &event : std::as_const(events))
            apply(*event);
        revision_ = std::max(revision_, fetcher.lastRevisionRead());
        if (read)
            read->append(events);
        if (!status.isOk())
            return status;
        if (revision_ <= from)
            break;
    } while (revision_ < target);
    return VStatus();
}

bool FolderPlaces::take(qint64 from, qint64 lastRead, const ServerEventList &events)
{
    if (from > revision_)
        return false;
    for (const ServerEventPtr &event : events) {
        if (event->revision > revision_)
            apply(*event);
    }
    revision_ = std::max(revision_, lastRead);
    return true;
}

bool FolderPlaces::knowsAllInside(const QString &folderId) const
{
    return since_ == 0 || created_.contains(folderId);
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
        const QString &id = created.folder->id();
        // A folder deleted since is named only by its id.
        if (created.objectDeleted) {
            parents_.remove(id);
            created_.remove(id);
            return;
        }
        place(id, created.folder->parentId(), created.folder->parentType());
        if (since_ != 0)
            created_.insert(id);
        return;
    }
    case ServerEventType::MovedFolder: {
        const auto &move = static_cast<const ServerMovedContent &>(event);
        place(move.sourceId, move.destinationId, move.destinationType);
        return;
    }
    case ServerEventType::DeletedFolder: {
        const QString &id = static_cast<const ServerDeletedContent &>(event).id;
        parents_.remove(id);
        created_.remove(id);
        return;
    }
    default:
        return;
    }
}

void FolderPlaces::place(const QString &folderId, const QString &parentId, int parentType)
{
    parents_.insert(folderId, parentType == ParentType::Folder ? parentId : QString());
}
