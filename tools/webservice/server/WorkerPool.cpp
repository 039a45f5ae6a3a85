#include "tools/webservice/server/WorkerPool.h"

#include <algorithm>

namespace webservice {

WorkerPool::WorkerPool(std::size_t maxWorkers)
    : maxWorkers_(std::max<std::size_t>(maxWorkers, 1))
{}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> job)
{
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && workers_.size() < maxWorkers_) {
            // Counted as idle from its start: the next job does not start another.
            ++idle_;
            workers_.emplace_back([this] { work(); });
        }
    }
    queued_.notify_one();
}

void WorkerPool::shutdown()
{
    {
        std::lock_guard guard(mutex_);
        shuttingDown_ = true;
    }
    queued_.notify_all();
    // Only the server's listener adds workers, and it has ended by now.
    for (std::thread &worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
}

void WorkerPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return !jobs_.empty() || shuttingDown_; });
        --idle_;
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        ++idle_;
    }
}

} // namespace webservice
