#pragma once

#include <cstddef>
#include <string>

namespace webservice {

struct WebServiceConfig
{
    // One instance speaks one scheme: https (the default) or plain http.
    bool https = true;
    // PEM files of the server certificate and its key; needed for https.
    std::string certificatePath;
    std::string keyPath;
    std::string bindAddress = "127.0.0.1";
    // 0: any free port.
    int port = 0;
    // Host name in the URLs the service hands out (document URLs, web links).
    std::string hostName = "localhost";
    // Larger request bodies are refused with 413.
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    // Seconds an idle kept-alive connection stays open.
    int keepAliveSeconds = 2;
    // Requests one connection serves before the double closes it.
    std::size_t keepAliveRequests = 100000;
    // Milliseconds a new connection has to send its first request's line and
    // headers, handshake included; 0: no limit (and a new connection then
    // waits as long as an idle one).
    int requestReadMs = 10000;
    // Connections served at once; more wait for a free worker.
    std::size_t maxWorkers = 256;
};

} // namespace webservice
