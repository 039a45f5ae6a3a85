#pragma once

#include "channel/ComReply.h"
#include "channel/ComRequest.h"
#include "channel/RequestCompletion.h"

// A request of this end that waits for its reply.
class PendingRequest
{
public:
    ComRequest request() const { return request_; }
    void setRequest(const ComRequest &request) { request_ = request; }
    RequestCompletion &completion() { return completion_; }
    ComReply reply() const;
    // Stores the reply and wakes the waiter.
    void setReply(const ComReply &reply);

private:
    ComRequest request_;
    RequestCompletion completion_;
    ComReply reply_;
    mutable QMutex replyMutex_;
};
