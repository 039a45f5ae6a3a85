#pragma once

namespace webservice {

// Shuts down both directions of every connected socket of this process whose
// local end is on port: the server side of the connections a stopping server
// still holds. Its workers then see the end at once instead of waiting out an
// idle keep-alive connection. Call it once the listener no longer accepts.
void shutDownConnections(int port);

} // namespace webservice
