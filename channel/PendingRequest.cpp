#include "channel/PendingRequest.h"

#include <QMutexLocker>

ComReply PendingRequest::reply() const
{
    QMutexLocker lock(&replyMutex_);
    return reply_;
}

void PendingRequest::setReply(const ComReply &reply)
{
    {
        QMutexLocker lock(&replyMutex_);
        reply_ = reply;
    }
    completion_.complete();
}
