#pragma once

#include "sync/queue/operations/QueueOperation.h"

#include <memory>

// The operation that carries out an item of the queue; null for a kind that
// has none.
std::unique_ptr<QueueOperation> makeOperation(SyncQueue &queue, QueueItem &item);
