#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Makes the folder of a room that is new on the server under the account
// root and adds the room to the known content.
class LocalCreateRoom : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;

private:
    Outcome cannotCreate() const;
    RoomPtr recordRoom() const;
    void placeRoom(const RoomPtr &room, const QString &target) const;
};
