#include "sync/queue/FetchWorkers.h"

#include "core/fs/StagedDownloadFile.h"
#include "net/api/VNetworkConnection.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a wait looks at the engine's stop flag: another thread sets it
// and aborts only the engine's own client.
constexpr std::chrono::milliseconds StopPoll(100);

} // namespace

FetchWorkers::FetchWorkers(const VNetworkConnection &origin, int count)
{
    for (int i = 0; i < count; ++i)
        peers_.push_back(origin.makePeer());
    for (const std::unique_ptr<VNetworkConnection> &peer : peers_)
        threads_.emplace_back([this, connection = peer.get()] { work(*connection); });
}

FetchWorkers::~FetchWorkers()
{
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    abort();
    for (std::thread &thread : threads_)
        thread.join();
}

void FetchWorkers::start(const std::shared_ptr<FetchJob> &job)
{
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(job);
    }
    changed_.notify_all();
}

void FetchWorkers::finish(FetchJob &job, const std::function<bool()> &stopRequested)
{
    std::unique_lock lock(mutex_);
    const auto queued = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const auto &entry) { return entry.get() == &job; });
    if (queued != waiting_.end()) {
        waiting_.erase(queued);
        job.status = VStatus(VStatus::Aborted, QString());
        job.done = true;
        return;
    }
    bool aborted = false;
    while (!changed_.wait_for(lock, StopPoll, [&] { return job.done; })) {
        if (!aborted && stopRequested && stopRequested()) {
            aborted = true;
            abort();
        }
    }
}

void FetchWorkers::abort()
{
    for (const std::unique_ptr<VNetworkConnection> &peer : peers_)
        peer->abort();
}

void FetchWorkers::work(VNetworkConnection &peer)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (closing_)
            return;
        std::shared_ptr<FetchJob> job = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        const VStatus status = peer.fetchFile(job->url, *job->file);
        lock.lock();
        // The giver still holds the job: it waits for done before letting
        // go, so the last reference never goes on this thread.
        FetchJob *const finished = job.get();
        job.reset();
        finished->status = status;
        finished->done = true;
        changed_.notify_all();
    }
}
