#pragma once

#include <chrono>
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

// Connections to s3rver kept open between exchanges, so that an exchange
// costs no TLS handshake of its own, each verified against one CA store read
// once. A connection idle for a while is not used again: s3rver closes idle
// connections after five seconds, and a request sent as it does so fails. Used by the S3 front and
// by the double's own calls to S3. Any thread; a connection serves one exchange at a time.
class S3rverConnections
{
public:
    S3rverConnections(std::string host, int port, std::string caFile, std::chrono::seconds timeout);
    ~S3rverConnections();
    S3rverConnections(const S3rverConnections &) = delete;
    S3rverConnections &operator=(const S3rverConnections &) = delete;

    // One connection for one exchange; it goes back to the pool when the
    // lease ends (the library opens it again if s3rver closed it meanwhile).
    class Lease
    {
    public:
        Lease(S3rverConnections &pool, std::unique_ptr<httplib::SSLClient> client);
        ~Lease();
        Lease(Lease &&) noexcept = default;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease &operator=(Lease &&) = delete;

        httplib::SSLClient *operator->() const { return client_.get(); }

    private:
        S3rverConnections *pool_;
        std::unique_ptr<httplib::SSLClient> client_;
    };

    Lease lease();

    // False, with the error, when s3rver did not answer.
    bool send(httplib::Request &request, httplib::Response &answer, httplib::Error &error);

private:
    std::unique_ptr<httplib::SSLClient> take();
    std::unique_ptr<httplib::SSLClient> connect();
    void giveBack(std::unique_ptr<httplib::SSLClient> client);
    x509_store_st *authorities();

    const std::string host_;
    const int port_;
    const std::string caFile_;
    const std::chrono::seconds timeout_;
    std::mutex mutex_;
    x509_store_st *authorities_ = nullptr;
    struct Idle
    {
        std::unique_ptr<httplib::SSLClient> client;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Idle> idle_;
};
