#pragma once

#include "core/base/VStatus.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VNetworkConnection;

// One transfer that a worker runs ahead of its item's turn. The engine's
// thread makes it and uses what it brought; a worker only runs it and sets
// the status.
struct TransferJob
{
    virtual ~TransferJob() = default;
    virtual VStatus run(VNetworkConnection &peer) = 0;

    VStatus status;
    bool done = false; // under the workers' lock
};

// A few threads, each with a web client of its own on the account's
// session, that run transfers ahead of their turn: the fetches of new
// server files and the sends of new local files share them, and the
// questions after a pass whether uploads are forwarded use a set of their
// own. The threads
// start with the first job. Jobs start in the order given. Whoever gives a
// job keeps it until finish() has returned, so a job is always released on
// the thread that made it.
class FetchWorkers
{
public:
    FetchWorkers(const VNetworkConnection *origin, int count);
    ~FetchWorkers();
    FetchWorkers(const FetchWorkers &) = delete;
    FetchWorkers &operator=(const FetchWorkers &) = delete;

    // How many transfers may run at once.
    int width() const { return count_; }
    // False when there is no client to copy, and the job is not started.
    bool start(const std::shared_ptr<TransferJob> &job);
    // Waits until the job has run, or takes it back when no worker has begun
    // it (its status is then Aborted). While waiting, stopRequested is asked
    // now and then; once it is true every transfer is aborted.
    void finish(TransferJob &job, const std::function<bool()> &stopRequested);
    // Waits until a worker has run the job, however long it waits for one; a
    // stop takes it back when none has begun it yet, as finish() does.
    void await(TransferJob &job, const std::function<bool()> &stopRequested);
    // Whether a worker has taken the job: from then on it is never taken back.
    bool begun(const TransferJob &job);
    // Ends the running transfers and every later one as aborted.
    void abort();

private:
    void work(VNetworkConnection &peer);
    // With the lock held: takes the job back when no worker has begun it.
    bool takeBack(TransferJob &job);
    void waitUntilDone(std::unique_lock<std::mutex> &lock, TransferJob &job,
                       const std::function<bool()> &stopRequested);

    const VNetworkConnection *origin_;
    const int count_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<TransferJob>> waiting_;
    bool closing_ = false;
    std::vector<std::unique_ptr<VNetworkConnection>> peers_;
    std::vector<std::thread> threads_;
};
