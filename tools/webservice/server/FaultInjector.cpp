#include "tools/webservice/server/FaultInjector.h"

#include <chrono>

namespace webservice {

void FaultInjector::inject(const std::string &routeName, Fault fault)
{
    std::lock_guard guard(mutex_);
    faults_[routeName].push_back(std::move(fault));
}

void FaultInjector::clear()
{
    std::lock_guard guard(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultInjector::take(const std::string &routeName)
{
    std::lock_guard guard(mutex_);
    auto it = faults_.find(routeName);
    if (it == faults_.end())
        return std::nullopt;
    // Faults of one route apply one after the other, in the order given.
    auto &pending = it->second;
    if (pending.empty())
        return std::nullopt;
    Fault &front = pending.front();
    if (front.skip > 0) {
        --front.skip;
        return std::nullopt;
    }
    Fault applied = front;
    if (front.times > 0 && --front.times == 0)
        pending.erase(pending.begin());
    return applied;
}

void FaultInjector::hang()
{
    std::unique_lock lock(mutex_);
    if (shutdown_)
        return;
    const long long generation = releaseGeneration_;
    ++hanging_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return shutdown_ || releaseGeneration_ != generation; });
    --hanging_;
}

void FaultInjector::releaseHangs()
{
    std::lock_guard guard(mutex_);
    ++releaseGeneration_;
    changed_.notify_all();
}

void FaultInjector::shutdown()
{
    std::lock_guard guard(mutex_);
    shutdown_ = true;
    changed_.notify_all();
}

bool FaultInjector::waitForHanging(int count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return hanging_ >= count; });
}

} // namespace webservice
