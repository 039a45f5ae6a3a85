#pragma once

#include "core/model/ModelTypes.h"

#include <memory>

class AccountContent;
class VNetworkConnection;
class VStatus;

// Detaches every sub-folder of the folder, in list order.
void clearSubFolders(const FolderPtr &folder);
// Detaches every file of the folder, in list order.
void clearFiles(const FolderPtr &folder);
// Failures after which a room listing keeps its resume point.
bool isTransientStatus(const VStatus &status);
// The server's room list; roomList stays empty when the answer held none.
VStatus fetchRoomList(VNetworkConnection &connection, std::unique_ptr<AccountContent> &roomList);
// Drops the model's rooms that the server's room list no longer holds. A
// room the list holds in a form that cannot be read stays as it was, and
// the model names it among its unreadable rooms with those of the list.
void removeRoomsMissingFrom(AccountContent &model, const AccountContent &roomList);
// Moves the old model's rooms that the new model's room list could not read
// into the new model, as they were.
void keepUnreadableRooms(AccountContent &oldModel, AccountContent &newModel);
