#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// A room new on the server whose name a folder directly under the root
// already bears: the server's room wins and the folder goes to the trash.
// A folder that bears the room's own id was this room's folder before the
// known content was lost (a data folder made anew): it is taken back with
// the folders in it that the room has too, and its files then meet the
// room's documents one by one.
class NewRoomRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    void settle(const RoomPtr &room, const LocalFilePtr &item);
    void takeBack(const RoomPtr &room, const LocalFilePtr &item);
    // Nothing is created over a folder the trash did not take.
    void keepFolder(const RoomPtr &room, const LocalFilePtr &item);
};
