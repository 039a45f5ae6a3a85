#pragma once

#include "tools/webservice/server/Fault.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webservice {

// The faults waiting for their routes, and the hangs in progress.
class FaultInjector
{
public:
    // A fault for every route: inject under AnyRoute (with a path, usually).
    static constexpr const char *AnyRoute = "*";

    void inject(const std::string &routeName, Fault fault);
    void clear();
    // The fault that applies to this request of the route, if any; counts
    // the request against the fault's skip and times.
    std::optional<Fault> take(const std::string &routeName, const std::string &path = {});

    // Blocks the calling request thread until releaseHangs() or shutdown().
    void hang();
    void releaseHangs();
    // Releases the hangs and makes later hangs return at once.
    void shutdown();
    // Waits until at least count requests are hanging, or the timeout passes.
    bool waitForHanging(int count, int timeoutMs);

private:
    std::optional<Fault> takeFrom(std::vector<Fault> &pending, const std::string &path);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<Fault>> faults_;
    int hanging_ = 0;
    long long releaseGeneration_ = 0;
    bool shutdown_ = false;
};

} // namespace webservice
