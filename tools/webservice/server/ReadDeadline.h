#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace webservice {

// Closes the connections of a port that take longer than the limit to send
// a request: from their opening (handshake included) until their first
// request has been read, and from the end of an answer until the next one
// has been read (the idle limit, when one is given; else the same limit). A
// slow or stalled peer then holds a worker for the limit at most, never for
// ever, while a new connection is never taken for an idle one.
class ReadDeadline
{
public:
    using Clock = std::chrono::steady_clock;

    // A limit of 0 leaves that kind of connection alone.
    ReadDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds idleLimit);
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline &) = delete;
    ReadDeadline &operator=(const ReadDeadline &) = delete;

    void start(int port);
    void stop();

    // The request of the peer has been read: its handling takes the time it takes.
    void requestRead(const std::string &peer);
    // The peer's answer is out: the clock runs again for its next request.
    void answered(const std::string &peer);

private:
    struct Watched
    {
        Clock::time_point readingSince;
        bool serving = false;
        // Answered at least once: waiting for its next request.
        bool answered = false;
        // Last news of the peer: a connection opened after a look at the
        // open ones is not forgotten by that look.
        Clock::time_point touched;
    };

    void watch();
    void closeLateConnections();

    const std::chrono::milliseconds limit_;
    const std::chrono::milliseconds idleLimit_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Watched> watched_;
    std::thread watcher_;
};

} // namespace webservice
