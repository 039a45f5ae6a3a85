#include "tools/webservice/server/RequestRecorder.h"

#include <algorithm>
#include <chrono>

namespace webservice {

void RequestRecorder::record(RecordedRequest request)
{
    {
        std::lock_guard guard(mutex_);
        requests_.push_back(std::move(request));
    }
    recorded_.notify_all();
}

std::vector<RecordedRequest> RequestRecorder::all() const
{
    std::lock_guard guard(mutex_);
    return requests_;
}

std::vector<RecordedRequest> RequestRecorder::ofRoute(const std::string &route) const
{
    std::lock_guard guard(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [&](const RecordedRequest &r) { return r.route == route; });
    return matching;
}

int RequestRecorder::count(const std::string &route) const
{
    std::lock_guard guard(mutex_);
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const RecordedRequest &r) { return r.route == route; }));
}

void RequestRecorder::clear()
{
    std::lock_guard guard(mutex_);
    requests_.clear();
}

bool RequestRecorder::waitForCount(const std::string &route, int wanted, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(requests_.begin(), requests_.end(),
                             [&](const RecordedRequest &r) { return r.route == route; }) >= wanted;
    });
}

} // namespace webservice
