#include "tools/webservice/server/ListeningThread.h"

#include "tools/webservice/server/OpenConnections.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>

namespace webservice {

ListeningThread::~ListeningThread()
{
    stop();
}

int ListeningThread::start(httplib::Server &server, const std::string &address, int port)
{
    server.set_socket_options([](int fd) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A child process started later must not keep the port after us.
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
    port_ = port == 0 ? server.bind_to_any_port(address) : bindFixed(server, address, port);
    if (port_ <= 0)
        return -1;
    server_ = &server;
    // The socket listens from here on: connections wait in its backlog until
    // the thread accepts them.
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // stop() only reaches a server whose accept loop has begun; until then it
    // would return and leave the loop to run for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (!server.is_running()) {
        stop();
        return -1;
    }
    return port_;
}

// A server restarted right after a stop may find its old self still ending
// and holding the port: the port is waited for a few seconds before it is
// given up.
int ListeningThread::bindFixed(httplib::Server &server, const std::string &address, int port)
{
    constexpr auto PortWait = std::chrono::seconds(5);
    constexpr auto Retry = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + PortWait;
    while (!server.bind_to_port(address, port)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(Retry);
    }
    return port;
}

void ListeningThread::stop()
{
    if (server_)
        server_->stop();
    if (thread_.joinable()) {
        shutDownConnections(port_);
        thread_.join();
    }
    server_ = nullptr;
}

} // namespace webservice
