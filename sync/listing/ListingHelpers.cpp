#include "sync/listing/ListingHelpers.h"

#include "core/base/VStatus.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"

void clearSubFolders(const FolderPtr &folder)
{
    for (const FolderPtr &sub : folder->subFolders())
        folder->removeFolder(sub);
}

void clearFiles(const FolderPtr &folder)
{
    for (const FilePtr &file : folder->files())
        folder->removeFile(file);
}

bool isTransientStatus(const VStatus &status)
{
    switch (status.code()) {
    case VStatus::Ok:
    case VStatus::NetworkError:
    case VStatus::CertificateError:
    case VStatus::ServerOverload:
    case VStatus::AuthLost:
        return true;
    default:
        return false;
    }
}

VStatus fetchRoomList(VNetworkConnection &connection, std::unique_ptr<AccountContent> &roomList)
{
    AccountContent *fetched = nullptr;
    const VStatus status = connection.getRooms(fetched);
    roomList.reset(fetched);
    return status;
}

void removeRoomsMissingFrom(AccountContent &model, const AccountContent &roomList)
{
    for (const RoomPtr &room : model.rooms()) {
        if (!roomList.findRoom(room->id()))
            model.removeRoom(room);
    }
}
