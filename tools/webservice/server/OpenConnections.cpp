#include "tools/webservice/server/OpenConnections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace webservice {

namespace {
struct DirCloser
{
    void operator()(DIR *listing) const { ::closedir(listing); }
};

int localPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

bool isConnected(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

bool isSocket(int fd)
{
    struct stat status
    {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}
} // namespace

void shutDownConnections(int port)
{
    if (port <= 0)
        return;
    const std::unique_ptr<DIR, DirCloser> fds(::opendir("/proc/self/fd"));
    if (!fds)
        return;
    const int listing = ::dirfd(fds.get());
    while (const dirent *entry = ::readdir(fds.get())) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == listing)
            continue;
        const int socket = static_cast<int>(fd);
        if (isSocket(socket) && localPort(socket) == port && isConnected(socket))
            ::shutdown(socket, SHUT_RDWR);
    }
}

} // namespace webservice
