#pragma once

#include "core/base/VStatus.h"

#include <QString>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StagedDownloadFile;
class VNetworkConnection;

// One document's content fetched into its staging file ahead of its turn.
// The engine's thread makes it and, once it has run, puts it in place; a
// worker only fills the file and sets the status.
struct FetchJob
{
    QUrl url;
    QString target;
    qint64 size = 0;
    std::unique_ptr<StagedDownloadFile> file;
    VStatus status;
    bool done = false; // under the workers' lock
};

// A few threads, each with a web client of its own on the account's
// session, that fill staging files from the content addresses. Jobs start in
// the order given. Whoever gives a job keeps it until finish() has returned,
// so a job is always released on the thread that made it.
class FetchWorkers
{
public:
    FetchWorkers(const VNetworkConnection &origin, int count);
    ~FetchWorkers();
    FetchWorkers(const FetchWorkers &) = delete;
    FetchWorkers &operator=(const FetchWorkers &) = delete;

    void start(const std::shared_ptr<FetchJob> &job);
    // Waits until the job has run, or takes it back when no worker has begun
    // it (its status is then Aborted). While waiting, stopRequested is asked
    // now and then; once it is true every fetch is aborted.
    void finish(FetchJob &job, const std::function<bool()> &stopRequested);
    // Ends the running fetches and every later one as aborted.
    void abort();

private:
    void work(VNetworkConnection &peer);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<FetchJob>> waiting_;
    bool closing_ = false;
    std::vector<std::unique_ptr<VNetworkConnection>> peers_;
    std::vector<std::thread> threads_;
};
