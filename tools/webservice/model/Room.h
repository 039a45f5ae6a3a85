#pragma once

#include "tools/webservice/model/EventLog.h"
#include "tools/webservice/model/RoomTree.h"

#include <cstdint>
#include <string>

namespace webservice {

// A room of one account: its settings, its content and its journal.
struct Room
{
    Room(std::string roomId, int owner);

    std::string id;
    int ownerUserId = 0;
    std::string name;
    std::string description;
    std::string service;
    bool readonly = false;
    bool externalServiceSynchronizing = false;
    bool remotelyOverquota = false;
    bool supportsSubfolders = false;
    std::int64_t revision = 0;
    RoomTree tree;
    EventLog events;
};

} // namespace webservice
