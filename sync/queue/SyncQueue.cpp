#include "sync/queue/SyncQueue.h"

SyncQueue::SyncQueue(VSyncFiles *owner)
    : owner_(owner)
{}

void SyncQueue::buildQueue() {}

bool SyncQueue::isEmpty() const
{
    return true;
}

void SyncQueue::execute() {}

void SyncQueue::removeQueuedUpload(const LocalFilePtr &) {}
