#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// A room new on the server whose name a folder directly under the root
// already bears: the server's room wins and the folder goes to the trash.
class NewRoomRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    void settle(const RoomPtr &room, const LocalFilePtr &item);
    // Nothing is created over a folder the trash did not take.
    void keepFolder(const RoomPtr &room, const LocalFilePtr &item);
};
