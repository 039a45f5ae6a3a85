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

bool ReadDeadline::requestRead(const std::string &peer)
{
    if (peer.empty())
        return false;
    std::lock_guard guard(mutex_);
    Watched &watched = watched_[peer];
    if (watched.closed) {
        if (isStillOpen(*watched.closed))
            return false;
        // That socket is gone: a new connection from the same address and port.
        watched = Watched{};
    }
    watched.serving = true;
    watched.touched = Clock::now();
    return true;
}

void ReadDeadline::answered(const std::string &peer)
{
    std::lock_guard guard(mutex_);
    Watched &watched = watched_[peer];
    // The answer to a request read before its connection was closed here
    // goes nowhere, and the connection stays closed.
    if (watched.closed && isStillOpen(*watched.closed))
        return;
    const auto now = Clock::now();
    watched = Watched{now, false, true, now, std::nullopt};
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
        const Watched first{now, false, false, now, std::nullopt};
        auto [entry, added] = watched_.try_emplace(connection.peer, first);
        Watched &watched = entry->second;
        if (watched.closed) {
            // Already closed; or, as long as that socket is open, a newer
            // connection from the same address and port is left for later.
            if (isStillOpen(*watched.closed))
                continue;
            watched = first;
            added = true;
        }
        const auto limit = watched.answered ? idleLimit_ : limit_;
        if (!added && !watched.serving && limit.count() > 0 && now - watched.readingSince > limit &&
            shutDownConnection(connection)) {
            watched.closed = connection;
        }
    }
    std::erase_if(watched_, [&](const auto &entry) {
        const Watched &watched = entry.second;
        if (watched.closed)
            return !isStillOpen(*watched.closed);
        return !open.contains(entry.first) && watched.touched < lookedAt;
    });
}

} // namespace webservice
