/*
 * Keeps a list of faults per route name, guarded by one mutex. take() gives a request the first
 * fault that matches and counts the request against that fault's skip and times. Hanging request
 * threads wait on one condition variable. Each waits until the release generation moves past the
 * one it saw on entry, or until shutdown is set.
 */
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

std::optional<Fault> FaultInjector::take(const std::string &routeName, const std::string &path)
{
    std::lock_guard guard(mutex_);
    // The route's own faults are tried first. AnyRoute faults are tried only when those yield
    // nothing, including a request spent on a route fault's skip.
    for (const std::string &key : {routeName, std::string(AnyRoute)}) {
        auto it = faults_.find(key);
        if (it == faults_.end())
            continue;
        if (std::optional<Fault> applied = takeFrom(it->second, path))
            return applied;
    }
    return std::nullopt;
}

// Faults of one route apply one after the other, in the order given; a
// fault bound to a path waits for a request on that path.
std::optional<Fault> FaultInjector::takeFrom(std::vector<Fault> &pending, const std::string &path)
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (!it->pathContains.empty() && path.find(it->pathContains) == std::string::npos)
            continue;
        // A skip consumes the request, so later faults in the list never see it.
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        Fault applied = *it;
        // The copy is taken before erase invalidates it. Positive times count down, and the fault
        // is removed at zero; zero or negative never reaches the erase. With skip 1 and times 2,
        // the first request passes and the next two get the fault.
        if (it->times > 0 && --it->times == 0)
            pending.erase(it);
        return applied;
    }
    return std::nullopt;
}

void FaultInjector::hang()
{
    std::unique_lock lock(mutex_);
    if (shutdown_)
        return;
    // Only a release after this point frees this hang, and one release frees every hang begun
    // before it.
    const long long generation = releaseGeneration_;
    ++hanging_;
    // Wakes waitForHanging so it rechecks the count.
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
