#include "sync/listing/FolderNow.h"

#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/DocumentPageFetcher.h"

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
    return {folder->files().isEmpty() ? Content::Empty : Content::NotEmpty, VStatus()};
}
