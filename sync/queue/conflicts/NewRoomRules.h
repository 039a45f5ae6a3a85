#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

#include <QHash>
#include <QList>

// Rooms new on the server that meet a folder directly under the root. The
// ids on disk decide first: a folder that bears a room's id was that room's
// folder before the known content was lost (a data folder made anew), under
// whatever name the room had then. It is taken back with the folders in it
// that the room has too, under its own name, so that the next collection
// sees a rename of the room on the server and makes it here; its files then
// meet the room's documents one by one. A folder that only bears a new
// room's name loses to the room and goes to the trash, unless it is the
// folder of another room the server lists: that one stays its room's, and
// the new room waits for the name.
class NewRoomRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    // The folders under the root that no room holds, by the room id they bear.
    QHash<QString, QList<LocalFilePtr>> foldersByRoomId(const LocalFilePtr &root) const;
    // The one of the folders bearing the room's id that is taken back: the
    // one under the room's name, else the first; the others are left as
    // they are, and said so.
    LocalFilePtr chooseFolder(const RoomPtr &room, const QList<LocalFilePtr> &folders) const;
    void settleByName(const RoomPtr &room, const LocalFilePtr &item);
    bool isListedRoomsFolder(const LocalFilePtr &item) const;
    void holdBack(const RoomPtr &room);
    void settle(const RoomPtr &room, const LocalFilePtr &item);
    void takeBack(const RoomPtr &room, const LocalFilePtr &item);
    // Nothing is created over a folder the trash did not take.
    void keepFolder(const RoomPtr &room, const LocalFilePtr &item);
};
