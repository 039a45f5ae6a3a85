#include "tools/webcontent/S3rverConnections.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {
// Well inside s3rver's five seconds.
constexpr std::chrono::seconds IdleLimit(2);
} // namespace

S3rverConnections::S3rverConnections(std::string host, int port, std::string caFile,
                                     std::chrono::seconds timeout)
    : host_(std::move(host))
    , port_(port)
    , caFile_(std::move(caFile))
    , timeout_(timeout)
{}

S3rverConnections::~S3rverConnections()
{
    idle_.clear();
    if (authorities_)
        X509_STORE_free(authorities_);
}

S3rverConnections::Lease::Lease(S3rverConnections &pool, std::unique_ptr<httplib::SSLClient> client)
    : pool_(&pool)
    , client_(std::move(client))
{}

S3rverConnections::Lease::~Lease()
{
    if (client_)
        pool_->giveBack(std::move(client_));
}

S3rverConnections::Lease S3rverConnections::lease()
{
    return Lease(*this, take());
}

bool S3rverConnections::send(httplib::Request &request, httplib::Response &answer,
                             httplib::Error &error)
{
    std::unique_ptr<httplib::SSLClient> client = take();
    if (!client->send(request, answer, error))
        return false;
    giveBack(std::move(client));
    return true;
}

std::unique_ptr<httplib::SSLClient> S3rverConnections::take()
{
    std::vector<Idle> stale;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto oldest = std::chrono::steady_clock::now() - IdleLimit;
        while (!idle_.empty()) {
            Idle last = std::move(idle_.back());
            idle_.pop_back();
            if (last.since >= oldest)
                return std::move(last.client);
            stale.push_back(std::move(last));
        }
    }
    return connect();
}

// Read at the first connection rather than at construction: the CA file may
// be written after the pool is made. Until it reads, no certificate verifies.
x509_store_st *S3rverConnections::authorities()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (authorities_)
        return authorities_;
    x509_store_st *store = X509_STORE_new();
    if (store && X509_STORE_load_file(store, caFile_.c_str()) != 1) {
        X509_STORE_free(store);
        store = nullptr;
    }
    authorities_ = store;
    return authorities_;
}

// The store is shared by every connection of the pool, so nothing may add to
// it once it is read: the library, when it verifies the server itself, adds
// the system's default certificate paths to its context's store at each
// client's first handshake. Those additions are not locked, so clients
// shaking hands at once on different threads lose lookups (and leak them),
// and the double would trust every system authority besides s3rver's. The
// context verifies instead: the peer against the shared store alone and the
// host name through its verification parameters.
std::unique_ptr<httplib::SSLClient> S3rverConnections::connect()
{
    auto client = std::make_unique<httplib::SSLClient>(host_, port_);
    SSL_CTX *context = client->ssl_context();
    if (x509_store_st *store = authorities())
        SSL_CTX_set1_cert_store(context, store);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM *verification = SSL_CTX_get0_param(context);
    if (X509_VERIFY_PARAM_set1_ip_asc(verification, host_.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(verification, host_.c_str(), 0);
    client->enable_server_certificate_verification(false);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_connection_timeout(timeout_);
    client->set_read_timeout(timeout_);
    client->set_write_timeout(timeout_);
    return client;
}

void S3rverConnections::giveBack(std::unique_ptr<httplib::SSLClient> client)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back({std::move(client), std::chrono::steady_clock::now()});
}
