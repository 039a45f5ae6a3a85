#include "sync/listing/FolderNow.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/DocumentPageFetcher.h"
#include "sync/listing/FolderPlaces.h"
#include "sync/listing/KeptPlaces.h"

#include <algorithm>

namespace {

FolderPtr findById(const FolderPtr &folder, const QString &folderId)
{
    if (folder->id() == folderId)
        return folder;
    for (const FolderPtr &sub : folder->subFolders()) {
        if (const FolderPtr found = findById(sub, folderId))
            return found;
    }
    return FolderPtr();
}

bool isInside(const QString &parentId, int parentType, const QString &folderId)
{
    return parentType == ParentType::Folder && parentId == folderId;
}

// Whether the event puts something into the folder, or takes the folder
// itself away or elsewhere. An object deleted since is named by its id only
// and is in no folder any more.
bool reachesInto(const ServerEvent &event, const QString &folderId)
{
    switch (event.type) {
    case ServerEventType::NewFolder:
    case ServerEventType::NewDocument: {
        const auto &created = static_cast<const ServerNewContent &>(event);
        if (created.objectDeleted)
            return false;
        if (created.folder)
            return isInside(created.folder->parentId(), created.folder->parentType(), folderId);
        return created.file &&
               isInside(created.file->parentId(), created.file->parentType(), folderId);
    }
    case ServerEventType::ModifiedDocument: {
        const FilePtr &file = static_cast<const ServerModifiedDocument &>(event).file;
        return file && isInside(file->parentId(), file->parentType(), folderId);
    }
    case ServerEventType::MovedFolder:
    case ServerEventType::MovedDocument: {
        const auto &move = static_cast<const ServerMovedContent &>(event);
        return isInside(move.destinationId, move.destinationType, folderId) ||
               (event.type == ServerEventType::MovedFolder && move.sourceId == folderId);
    }
    case ServerEventType::DeletedFolder:
        return static_cast<const ServerDeletedContent &>(event).id == folderId;
    default:
        return false;
    }
}

bool anyReachesInto(const ServerEventList &events, qint64 after, const QString &folderId)
{
    return std::any_of(events.cbegin(), events.cend(), [&](const ServerEventPtr &event) {
        return event->revision > after && reachesInto(*event, folderId);
    });
}

} // namespace

FolderNow::Answer FolderNow::lookUp(VNetworkConnection &connection, const QString &roomId,
                                    const QString &folderId, KeptPlaces *kept)
{
    const RoomPtr room = Room::create();
    room->setId(roomId);
    VStatus status = connection.getFolders(room);
    if (!status.isOk())
        return {Content::Unknown, status};
    FolderPtr folder;
    for (const FolderPtr &top : room->rootFolder()->subFolders()) {
        if ((folder = findById(top, folderId)))
            break;
    }
    if (!folder)
        return {Content::Gone, VStatus()};
    if (!folder->subFolders().isEmpty())
        return {Content::NotEmpty, VStatus()};
    bool lastPage = false;
    status = DocumentPageFetcher(connection, folder).fetchPage(1, lastPage);
    if (!status.isOk())
        return {Content::Unknown, status};
    if (!folder->files().isEmpty())
        return {Content::NotEmpty, VStatus()};
    KeptPlaces own;
    return lookForHidden(connection, room, folderId, kept ? *kept : own);
}

// The folder tree left out whatever is deselected for this computer; the
// room's journal still places it. What it puts inside the folder stays out
// of the tree only because this computer does not show it. Places that began
// after the folder was made do not name what it held before: those of the
// journal from its start do, read once and kept from then on.
FolderNow::Answer FolderNow::lookForHidden(VNetworkConnection &connection, const RoomPtr &room,
                                           const QString &folderId, KeptPlaces &kept)
{
    const FolderPlaces *known = kept.find(room->id());
    FolderPlaces places = known && known->knowsAllInside(folderId) ? *known : FolderPlaces();
    const qint64 treeRevision = room->revision();
    const qint64 before = places.revision();
    ServerEventList read;
    const VStatus status = places.catchUp(connection, room->id(), treeRevision, &read);
    // A journal that no longer reaches back to where the places stand never
    // will: what it would have named can never be ruled out.
    if (status.code() == VStatus::EventsUnavailable) {
        kept.forget(room->id());
        return {Content::NotEmpty, VStatus()};
    }
    if (!status.isOk())
        return {Content::Unknown, status};
    kept.keep(room->id(), places);
    if (places.holdsFolders(folderId))
        return {Content::NotEmpty, VStatus()};
    // The room changes all the time elsewhere; only what reached into the
    // folder after its tree and documents were read leaves them out of date.
    if (before > treeRevision || anyReachesInto(read, treeRevision, folderId))
        return {Content::Unknown, VStatus(VStatus::ListingChanged, QString())};
    return {Content::Empty, VStatus()};
}
