#pragma once

#include "sync/queue/operations/QueueOperation.h"

// Gives a room folder the name the room has on the server.
class LocalRenameRoom : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;
    Outcome run() override;
};
