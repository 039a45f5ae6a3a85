#include "sync/listing/FolderNow.h"

#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/DocumentPageFetcher.h"
#include "sync/listing/FolderPlaces.h"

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

} // namespace

FolderNow::Answer FolderNow::lookUp(VNetworkConnection &connection, const QString &roomId,
                                    const QString &folderId)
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
    return lookForHidden(connection, room, folderId);
}

// The folder tree left out whatever is deselected for this computer; the
// room's journal still places it. What it puts inside the folder stays out
// of the tree only because this computer does not show it.
FolderNow::Answer FolderNow::lookForHidden(VNetworkConnection &connection, const RoomPtr &room,
                                           const QString &folderId)
{
    FolderPlaces places;
    const VStatus status = places.read(connection, room->id());
    // A journal that no longer reaches back to the room's start never will:
    // what it would have named can never be ruled out.
    if (status.code() == VStatus::EventsUnavailable)
        return {Content::NotEmpty, VStatus()};
    if (!status.isOk())
        return {Content::Unknown, status};
    // The room changed after its folder tree was read.
    if (places.revision() > room->revision())
        return {Content::Unknown, VStatus(VStatus::ListingChanged, QString())};
    return {places.holdsFolders(folderId) ? Content::NotEmpty : Content::Empty, VStatus()};
}
