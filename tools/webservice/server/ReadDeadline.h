#pragma once

#include "tools/webservice/server/OpenConnections.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace webservice {

// Closes the connections of a port that take longer than the limit to send
// a request: from their opening (handshake included) until their first
// request has been read, and from the end of an answer until the next one
// has been read (the idle limit, when one is given; else the same limit). A
// slow or stalled peer then holds a worker for the limit at most, never for
// ever, while a new connection is never taken for an idle one.
//
// The close and the peer's next request can cross: the request may already
// be in, or even read, when the connection goes. Such a request is not
// served, as a server that closes an idle connection drops what arrived on
// it unread: its client got no byte of an answer and sends it again on a new
// connection, and nothing it asked for has been done twice or by halves.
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

    // The request of the peer has been read: its handling takes the time it
    // takes. False when the connection it came on was closed here for being
    // late, or had lost its peer (empty) by the time the request was read:
    // the request is then not to be served.
    bool requestRead(const std::string &peer);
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
        // The socket closed here for being late. It is remembered for as
        // long as its descriptor is open, also once its peer has gone and
        // no look finds it among the connections any more: its worker may
        // still be about to serve a request it read from it.
        std::optional<OpenConnection> closed;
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
