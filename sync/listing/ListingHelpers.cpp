/*
 * Helpers for the listing: emptying a folder, sorting statuses, fetching the room list, and
 * reconciling a model's rooms with a fresh room list.
 */
#include "sync/listing/ListingHelpers.h"

#include "core/base/VStatus.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"

#include <QSet>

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
    // Ok is counted as well, so a successful status also keeps the resume point.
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
    // The unique_ptr takes ownership of whatever getRooms set, even when the status is a failure.
    roomList.reset(fetched);
    return status;
}

void removeRoomsMissingFrom(AccountContent &model, const AccountContent &roomList)
{
    // Starts from the list's own unreadable rooms, so the model names those as well as its kept
    // ones.
    QSet<QString> unreadable = roomList.unreadableRooms();
    for (const RoomPtr &room : model.rooms()) {
        if (roomList.findRoom(room->id()))
            continue;
        if (roomList.isUnreadableRoom(room->id()))
            unreadable.insert(room->id());
        else
            model.removeRoom(room);
    }
    model.setUnreadableRooms(unreadable);
}

void keepUnreadableRooms(AccountContent &oldModel, AccountContent &newModel)
{
    QSet<QString> unreadable = newModel.unreadableRooms();
    for (const RoomPtr &room : oldModel.rooms()) {
        // Only rooms the new model lacks but names as unreadable move over, carrying their old
        // content.
        if (newModel.findRoom(room->id()) || !newModel.isUnreadableRoom(room->id()))
            continue;
        oldModel.removeRoom(room);
        newModel.addRoom(room);
        unreadable.insert(room->id());
    }
    newModel.setUnreadableRooms(unreadable);
}
