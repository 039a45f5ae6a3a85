#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace webservice {

// A connected socket of this process, as the server side of a connection.
struct OpenConnection
{
    int fd = -1;
    // Tells a socket apart from a later one that reuses its descriptor.
    ino_t inode = 0;
    // The peer's address and port, as "address:port".
    std::string peer;
};

// The connected sockets of this process whose local end is on port: the
// server side of the connections a server on that port holds.
std::vector<OpenConnection> openConnections(int port);

// Shuts down both directions of every connection openConnections(port) finds.
// Its workers then see the end at once instead of waiting out an idle
// keep-alive connection. Call it once the listener no longer accepts.
void shutDownConnections(int port);

// Shuts down one connection, unless its descriptor now names another socket;
// false then.
bool shutDownConnection(const OpenConnection &connection);

// Whether the connection's descriptor is still open on the same socket, even
// when that socket has lost its peer.
bool isStillOpen(const OpenConnection &connection);

std::string peerKey(const std::string &address, int port);

} // namespace webservice
