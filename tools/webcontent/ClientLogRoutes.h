#pragma once

#include <functional>

namespace httplib {
class Server;
struct Request;
} // namespace httplib

class ClientLogStore;
class S3Client;
class S3Signer;

// The calls by which a client hands in a crash dump or its log (an upload
// slot with an S3 POST policy, then the completion) and posts the tail of its
// log.
class ClientLogRoutes
{
public:
    // Tells whether the request carries a live session.
    using SessionCheck = std::function<bool(const httplib::Request &)>;

    ClientLogRoutes(ClientLogStore &store, const S3Client &s3, const S3Signer &signer,
                    SessionCheck hasSession);

    void install(httplib::Server &server);

private:
    ClientLogStore &store_;
    const S3Client &s3_;
    const S3Signer &signer_;
    SessionCheck hasSession_;
};
