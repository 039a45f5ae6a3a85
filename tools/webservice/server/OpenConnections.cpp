/*
 * Finds this process's connected sockets on a local port by listing /proc/self/fd. It keeps
 * descriptors that are sockets, are bound to that port and have a peer, and records each socket's
 * inode. The inode lets later calls tell whether a descriptor number still names the same socket.
 * Connections are ended with shutdown rather than close, so each descriptor stays with the code
 * that owns it.
 */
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
    // Deleter for unique_ptr, so the directory is closed however the scan ends.
    void operator()(DIR *listing) const { ::closedir(listing); }
};

// Address and port of a socket address; port -1 for another family.
std::pair<std::string, int> addressOf(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        // ntohs converts the network-order port to a host number.
        return {text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    return {{}, -1};
}

int localPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    return addressOf(address).second;
}

// The peer of a connected socket; empty when it has none.
std::string peerOf(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Fails for a socket with no peer, such as the listening socket, which shares the port but is
    // left out this way.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return {};
    const auto [address, port] = addressOf(peer);
    return port < 0 ? std::string() : peerKey(address, port);
}

ino_t socketInode(int fd)
{
    struct stat status
    {};
    // 0 means "no socket" to every caller.
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 0;
    return status.st_ino;
}
} // namespace

std::string peerKey(const std::string &address, int port)
{
    return address + ":" + std::to_string(port);
}

std::vector<OpenConnection> openConnections(int port)
{
    std::vector<OpenConnection> found;
    if (port <= 0)
        return found;
    const std::unique_ptr<DIR, DirCloser> fds(::opendir("/proc/self/fd"));
    if (!fds)
        return found;
    const int listing = ::dirfd(fds.get());
    while (const dirent *entry = ::readdir(fds.get())) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", names with trailing text, and the listing's own descriptor; the name
        // "12" becomes descriptor 12.
        if (end == entry->d_name || *end != '\0' || number == listing)
            continue;
        OpenConnection connection;
        connection.fd = static_cast<int>(number);
        connection.inode = socketInode(connection.fd);
        if (connection.inode == 0 || localPort(connection.fd) != port)
            continue;
        connection.peer = peerOf(connection.fd);
        if (!connection.peer.empty())
            found.push_back(std::move(connection));
    }
    return found;
}

void shutDownConnections(int port)
{
    // The descriptors stay open; the threads using them see their reads and writes come to an end.
    for (const OpenConnection &connection : openConnections(port))
        ::shutdown(connection.fd, SHUT_RDWR);
}

bool shutDownConnection(const OpenConnection &connection)
{
    // Checked first, so a number that has since been closed and reused for another socket is left
    // alone.
    return isStillOpen(connection) && ::shutdown(connection.fd, SHUT_RDWR) == 0;
}

bool isStillOpen(const OpenConnection &connection)
{
    return connection.inode != 0 && socketInode(connection.fd) == connection.inode;
}

} // namespace webservice
