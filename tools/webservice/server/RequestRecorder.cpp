/*
 * Keeps finished requests in a bounded deque under one mutex, with per-route counts that outlive
 * the trimming of that deque. Bodies and form values are cut before the lock is taken. Each record
 * wakes any waitForCount callers through the condition variable. count and waitForCount share
 * countLocked, which expects mutex_ to be held already.
 */
#include "tools/webservice/server/RequestRecorder.h"

#include <algorithm>
#include <chrono>

namespace webservice {

// A maxRequests of 0 becomes 1, so the latest request is always kept.
RequestRecorder::RequestRecorder(std::size_t maxRequests, std::size_t maxBodyBytes)
    : maxRequests_(std::max<std::size_t>(maxRequests, 1))
    , maxBodyBytes_(maxBodyBytes)
{}

void RequestRecorder::cut(std::string &text, bool &cut) const
{
    if (text.size() <= maxBodyBytes_)
        return;
    // resize alone would keep the large buffer's capacity; shrink_to_fit asks for it back, so a
    // cut record stays small in memory.
    text.resize(maxBodyBytes_);
    text.shrink_to_fit();
    cut = true;
}

void RequestRecorder::setMaxRequests(std::size_t maxRequests)
{
    std::lock_guard guard(mutex_);
    // 0 becomes 1 here too. The loop drops the oldest first: with 10 kept and a new bound of 4,
    // the first 6 go.
    maxRequests_ = std::max<std::size_t>(maxRequests, 1);
    while (requests_.size() > maxRequests_)
        requests_.pop_front();
}

void RequestRecorder::record(RecordedRequest request)
{
    // Cutting runs before the lock, so large copies do not hold up readers. bodyCut ends up true
    // if the body or any one form value was over the bound.
    cut(request.request.body, request.bodyCut);
    for (auto &[name, value] : request.request.form)
        cut(value, request.bodyCut);
    {
        std::lock_guard guard(mutex_);
        // The count rises even for requests later popped off the deque, so counts cover every
        // request since the last clear.
        ++counts_[request.route];
        requests_.push_back(std::move(request));
        // One pop is enough: the size was at most maxRequests_ before this push.
        if (requests_.size() > maxRequests_)
            requests_.pop_front();
    }
    // The notify comes after the lock is released, so woken waiters can take it at once.
    recorded_.notify_all();
}

std::vector<RecordedRequest> RequestRecorder::all() const
{
    std::lock_guard guard(mutex_);
    return {requests_.begin(), requests_.end()};
}

std::vector<RecordedRequest> RequestRecorder::ofRoute(const std::string &route) const
{
    std::lock_guard guard(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [&](const RecordedRequest &r) { return r.route == route; });
    return matching;
}

int RequestRecorder::countLocked(const std::string &route) const
{
    const auto found = counts_.find(route);
    // A route never recorded counts 0.
    return found == counts_.end() ? 0 : found->second;
}

int RequestRecorder::count(const std::string &route) const
{
    std::lock_guard guard(mutex_);
    return countLocked(route);
}

void RequestRecorder::clear()
{
    std::lock_guard guard(mutex_);
    requests_.clear();
    counts_.clear();
}

bool RequestRecorder::waitForCount(const std::string &route, int wanted, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before any wait and on each wake-up. A count already
    // reached returns true at once; false comes only once timeoutMs passes without it.
    return recorded_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return countLocked(route) >= wanted; });
}

} // namespace webservice
