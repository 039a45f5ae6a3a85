#include "sync/queue/FetchWorkers.h"

#include "net/api/VNetworkConnection.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a wait looks at the engine's stop flag: another thread sets it
// and aborts only the engine's own client.
constexpr std::chrono::milliseconds StopPoll(100);

} // namespace

FetchWorkers::FetchWorkers(const VNetworkConnection *origin, int count)
    : origin_(origin)
    , count_(count)
{}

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

bool FetchWorkers::start(const std::shared_ptr<TransferJob> &job)
{
    if (!origin_)
        return false;
    // Only the engine's thread starts jobs and makes the threads.
    if (threads_.empty()) {
        for (int i = 0; i < count_; ++i)
            peers_.push_back(origin_->makePeer());
        for (const std::unique_ptr<VNetworkConnection> &peer : peers_)
            threads_.emplace_back([this, connection = peer.get()] { work(*connection); });
    }
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(job);
    }
    changed_.notify_all();
    return true;
}

void FetchWorkers::finish(TransferJob &job, const std::function<bool()> &stopRequested)
{
    std::unique_lock lock(mutex_);
    if (!takeBack(job))
        waitUntilDone(lock, job, stopRequested);
}

void FetchWorkers::await(TransferJob &job, const std::function<bool()> &stopRequested)
{
    std::unique_lock lock(mutex_);
    waitUntilDone(lock, job, stopRequested);
}

bool FetchWorkers::takeBack(TransferJob &job)
{
    const auto queued = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const auto &entry) { return entry.get() == &job; });
    if (queued == waiting_.end())
        return false;
    waiting_.erase(queued);
    job.status = VStatus(VStatus::Aborted, QString());
    job.done = true;
    return true;
}

void FetchWorkers::waitUntilDone(std::unique_lock<std::mutex> &lock, TransferJob &job,
                                 const std::function<bool()> &stopRequested)
{
    bool aborted = false;
    while (!changed_.wait_for(lock, StopPoll, [&] { return job.done; })) {
        if (!aborted && stopRequested && stopRequested()) {
            aborted = true;
            abort();
            takeBack(job);
        }
    }
}

bool FetchWorkers::begun(const TransferJob &job)
{
    const std::lock_guard lock(mutex_);
    return std::none_of(waiting_.cbegin(), waiting_.cend(),
                        [&](const auto &entry) { return entry.get() == &job; });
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
        std::shared_ptr<TransferJob> job = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        // A session renewed since the pass began is the one to send.
        peer.followSession(*origin_);
        const VStatus status = job->run(peer);
        lock.lock();
        // The giver still holds the job: it waits for done before letting
        // go, so the last reference never goes on this thread.
        TransferJob *const finished = job.get();
        job.reset();
        finished->status = status;
        finished->done = true;
        changed_.notify_all();
    }
}
