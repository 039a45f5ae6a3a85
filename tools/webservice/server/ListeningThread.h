#pragma once

#include <string>
#include <thread>

namespace httplib {
class Server;
} // namespace httplib

namespace webservice {

// A server of the library bound to an address and answering on a thread of
// its own. Only SO_REUSEADDR is set (the library also sets SO_REUSEPORT by
// default): a port another server holds must fail to bind rather than be
// shared. The listening socket is not inherited by child processes.
class ListeningThread
{
public:
    ListeningThread() = default;
    ~ListeningThread();
    ListeningThread(const ListeningThread &) = delete;
    ListeningThread &operator=(const ListeningThread &) = delete;

    // Binds (port 0: a free one) and runs the accept loop. The port, or -1
    // when the port cannot be used (a given port is waited for a few
    // seconds first) or the loop did not begin in time.
    int start(httplib::Server &server, const std::string &address, int port);
    // Stops the loop and ends its connections at once: idle kept-alive ones
    // would otherwise hold the stop for their whole keep-alive time.
    void stop();

private:
    static int bindFixed(httplib::Server &server, const std::string &address, int port);

    httplib::Server *server_ = nullptr;
    std::thread thread_;
    int port_ = 0;
};

} // namespace webservice
