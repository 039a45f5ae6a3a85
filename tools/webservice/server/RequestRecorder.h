#pragma once

#include "tools/webservice/server/RecordedRequest.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webservice {

// Keeps the latest requests the service received, in the order they
// finished, each body and form value cut to a bound, so that a long run or
// large uploads do not make the record grow without end. Counts per route
// cover every request since the last clear, kept or not.
class RequestRecorder
{
public:
    static constexpr std::size_t defaultMaxRequests = 10000;
    static constexpr std::size_t defaultMaxBodyBytes = 64 * 1024;

    explicit RequestRecorder(std::size_t maxRequests = defaultMaxRequests,
                             std::size_t maxBodyBytes = defaultMaxBodyBytes);

    // Keeps at most this many from now on (a benchmark's pass of thousands
    // of files); the oldest beyond it go.
    void setMaxRequests(std::size_t maxRequests);
    void record(RecordedRequest request);
    std::vector<RecordedRequest> all() const;
    std::vector<RecordedRequest> ofRoute(const std::string &route) const;
    int count(const std::string &route) const;
    void clear();
    // Waits until the route has recorded at least count requests.
    bool waitForCount(const std::string &route, int count, int timeoutMs) const;

private:
    void cut(std::string &text, bool &cut) const;
    int countLocked(const std::string &route) const;

    std::size_t maxRequests_; // under mutex_
    const std::size_t maxBodyBytes_;
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::deque<RecordedRequest> requests_;
    std::map<std::string, int> counts_;
};

} // namespace webservice
