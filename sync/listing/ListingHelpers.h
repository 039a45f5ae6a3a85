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
// Drops the model's rooms that the server's room list no longer holds.
void removeRoomsMissingFrom(AccountContent &model, const AccountContent &roomList);
