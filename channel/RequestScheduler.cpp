#include "channel/RequestScheduler.h"

RequestScheduler::RequestScheduler(int heavyThreads, int maxQueued)
    : heavyThreads_(heavyThreads)
    , maxQueued_(maxQueued)
{}

void RequestScheduler::startThreads()
{
    for (int i = 0; i < heavyThreads_; ++i)
        threads_.emplace_back([this](const std::stop_token &stop) { serve(false, stop); });
    threads_.emplace_back([this](const std::stop_token &stop) { serve(true, stop); });
}

RequestScheduler::~RequestScheduler()
{
    waitForDone();
    for (std::jthread &thread : threads_)
        thread.request_stop();
    wake_.notify_all();
    threads_.clear();
}

bool RequestScheduler::post(quint64 connection, Lane which, Job job)
{
    {
        std::lock_guard lock(mutex_);
        if (threads_.empty())
            startThreads();
        LaneQueues &target = lane(which);
        std::deque<Job> &queue = target.queues[connection];
        if (qsizetype(queue.size()) >= maxQueued_)
            return false;
        if (queue.empty())
            target.turns.push_back(connection);
        queue.push_back(std::move(job));
        ++unfinished_;
    }
    wake_.notify_all();
    return true;
}

void RequestScheduler::waitForDone()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return unfinished_ == 0; });
}

bool RequestScheduler::takeFrom(LaneQueues &lane, Job &job)
{
    if (lane.turns.empty())
        return false;
    const quint64 connection = lane.turns.front();
    lane.turns.pop_front();
    const auto queue = lane.queues.find(connection);
    job = std::move(queue->front());
    queue->pop_front();
    if (queue->empty())
        lane.queues.erase(queue);
    else
        lane.turns.push_back(connection);
    return true;
}

bool RequestScheduler::takeNext(bool lightOnly, Job &job)
{
    return takeFrom(light_, job) || (!lightOnly && takeFrom(heavy_, job));
}

void RequestScheduler::serve(bool lightOnly, const std::stop_token &stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        Job job;
        if (!wake_.wait(lock, stop, [&] { return takeNext(lightOnly, job); }))
            return;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        if (--unfinished_ == 0)
            idle_.notify_all();
    }
}
