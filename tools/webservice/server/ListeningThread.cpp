#include "tools/webservice/server/ListeningThread.h"

#include "tools/webservice/server/OpenConnections.h"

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
    });
    port_ = port == 0 ? server.bind_to_any_port(address)
                      : (server.bind_to_port(address, port) ? port : -1);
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
