#pragma once

#include "tools/webservice/server/RecordedRequest.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace webservice {

// Keeps every request the service received, in the order they finished.
class RequestRecorder
{
public:
    void record(RecordedRequest request);
    std::vector<RecordedRequest> all() const;
    std::vector<RecordedRequest> ofRoute(const std::string &route) const;
    int count(const std::string &route) const;
    void clear();
    // Waits until the route has recorded at least count requests.
    bool waitForCount(const std::string &route, int count, int timeoutMs) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<RecordedRequest> requests_;
};

} // namespace webservice
