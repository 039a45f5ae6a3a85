#pragma once

#include <QHash>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs the handler calls of the local channel's connections on threads of its
// own, taking the connections in turn: each connection has a queue, and a
// connection with many calls waiting gets no more turns than one with a
// single call. Light calls (cheap to answer, such as the root path) go ahead
// of heavy ones and have a thread that only they use, so that no number of
// heavy calls keeps them waiting.
class RequestScheduler
{
public:
    enum class Lane
    {
        Heavy,
        Light,
    };
    using Job = std::function<void()>;

    // heavyThreads take either lane, light ones first; one more thread takes
    // the light lane only. A connection holds at most maxQueued calls that
    // have not started, per lane. The threads start with the first job.
    RequestScheduler(int heavyThreads, int maxQueued);
    // Runs what is queued, then ends the threads.
    ~RequestScheduler();
    RequestScheduler(const RequestScheduler &) = delete;
    RequestScheduler &operator=(const RequestScheduler &) = delete;

    // False, and job is not kept, when the connection's queue is full.
    bool post(quint64 connection, Lane lane, Job job);
    // Blocks until every job posted so far has returned.
    void waitForDone();

private:
    struct LaneQueues
    {
        QHash<quint64, std::deque<Job>> queues;
        // Connections with queued jobs, in the order of their next turn.
        std::deque<quint64> turns;
    };

    void startThreads();
    void serve(bool lightOnly, const std::stop_token &stop);
    bool takeNext(bool lightOnly, Job &job);
    static bool takeFrom(LaneQueues &lane, Job &job);
    LaneQueues &lane(Lane which) { return which == Lane::Light ? light_ : heavy_; }

    int heavyThreads_;
    int maxQueued_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    LaneQueues heavy_;
    LaneQueues light_;
    // Jobs posted and not yet returned.
    int unfinished_ = 0;
    std::vector<std::jthread> threads_;
};
