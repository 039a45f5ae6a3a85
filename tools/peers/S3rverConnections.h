#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class SSLClient;
struct Request;
struct Response;
enum class Error;
} // namespace httplib

struct x509_store_st;

// The S3 front's connections to s3rver: kept open between exchanges, so an
// exchange costs no TLS handshake of its own, each verified against one CA
// store read once. Any thread; a connection serves one exchange at a time.
class S3rverConnections
{
public:
    S3rverConnections(int port, const std::string &caFile);
    ~S3rverConnections();
    S3rverConnections(const S3rverConnections &) = delete;
    S3rverConnections &operator=(const S3rverConnections &) = delete;

    // False, with the error, when s3rver did not answer.
    bool send(httplib::Request &request, httplib::Response &answer, httplib::Error &error);

private:
    std::unique_ptr<httplib::SSLClient> take();
    void giveBack(std::unique_ptr<httplib::SSLClient> client);

    const int port_;
    x509_store_st *authorities_ = nullptr;
    std::mutex mutex_;
    std::vector<std::unique_ptr<httplib::SSLClient>> idle_;
};
