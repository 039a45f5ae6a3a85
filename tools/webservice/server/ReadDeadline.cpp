#include "tools/webservice/server/ReadDeadline.h"

#include "tools/webservice/server/OpenConnections.h"

#include <algorithm>
#include <set>

namespace webservice {

ReadDeadline::ReadDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds idleLimit)
    : limit_(limit)
    , idleLimit_(idleLimit)
{}

ReadDeadline::~ReadDeadline()
{
    stop();
}

void ReadDeadline::start(int port)
{
    if (watcher_.joinable() || (limit_.count() <= 0 && idleLimit_.count() <= 0))
        return;
    port_ = port;
    stopping_ = false;
    watcher_ = std::thread([this] { watch(); });
}

void ReadDeadline::stop()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

void ReadDeadline::requestRead(const std::string &peer)
{
    std::lock_guard guard(mutex_);
    Watched &watched = watched_[peer];
    watched.serving = true;
    watched.touched = Clock::now();
}

void ReadDeadline::answered(const std::string &peer)
{
    std::lock_guard guard(mutex_);
    const auto now = Clock::now();
    watched_[peer] = Watched{now, false, true, now};
}

void ReadDeadline::watch()
{
    // A few looks per limit: a late connection ends soon after its limit.
    const auto shortest = limit_.count() <= 0       ? idleLimit_
                          : idleLimit_.count() <= 0 ? limit_
                                                    : std::min(limit_, idleLimit_);
    const auto interval =
        std::clamp(shortest / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(250));
    std::unique_lock lock(mutex_);
    while (!stopped_.wait_for(lock, interval, [this] { return stopping_; })) {
        lock.unlock();
        closeLateConnections();
        lock.lock();
    }
}

void ReadDeadline::closeLateConnections()
{
    const auto lookedAt = Clock::now();
    const auto connections = openConnections(port_);
    const auto now = Clock::now();
    std::lock_guard guard(mutex_);
    std::set<std::string> open;
    for (const OpenConnection &connection : connections) {
        open.insert(connection.peer);
        // A connection first seen now is timed from now.
        const auto [entry, added] =
            watched_.try_emplace(connection.peer, Watched{now, false, false, now});
        const Watched &watched = entry->second;
        const auto limit = watched.answered ? idleLimit_ : limit_;
        if (!added && !watched.serving && limit.count() > 0 && now - watched.readingSince > limit)
            shutDownConnection(connection);
    }
    std::erase_if(watched_, [&](const auto &entry) {
        return !open.contains(entry.first) && entry.second.touched < lookedAt;
    });
}

} // namespace webservice
