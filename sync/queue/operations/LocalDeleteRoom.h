#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Moves the folder of a room gone from the server to the trash and forgets
// the room.
class LocalDeleteRoom : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;
};
