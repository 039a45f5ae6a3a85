/*
 * Keeps a pool of TLS clients to s3rver on localhost, shared by every thread that calls send. send
 * takes an idle client or builds a new one, uses it for one exchange, and returns it to the idle
 * list only if s3rver answered. Every client is given the one CA store loaded in the constructor.
 */
#include "tools/peers/S3rverConnections.h"

#include <httplib.h>
#include <openssl/x509_vfy.h>

#include <chrono>

S3rverConnections::S3rverConnections(int port, const std::string &caFile)
    : port_(port)
    , authorities_(X509_STORE_new())
{
    // If the CA file fails to load, the store is dropped, and clients are later built without one.
    if (authorities_ && X509_STORE_load_file(authorities_, caFile.c_str()) != 1) {
        X509_STORE_free(authorities_);
        authorities_ = nullptr;
    }
}

S3rverConnections::~S3rverConnections()
{
    // The idle clients are destroyed first, each releasing its own reference to the store, and the
    // reference taken at construction is released after.
    idle_.clear();
    if (authorities_)
        X509_STORE_free(authorities_);
}

bool S3rverConnections::send(httplib::Request &request, httplib::Response &answer,
                             httplib::Error &error)
{
    std::unique_ptr<httplib::SSLClient> client = take();
    // A client whose exchange failed is destroyed here and not returned, so a later exchange opens
    // a fresh connection.
    if (!client->send(request, answer, error))
        return false;
    giveBack(std::move(client));
    return true;
}

std::unique_ptr<httplib::SSLClient> S3rverConnections::take()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The most recently returned client is reused first. The lock covers only the idle list,
        // so a new client is built without holding it.
        if (!idle_.empty()) {
            std::unique_ptr<httplib::SSLClient> client = std::move(idle_.back());
            idle_.pop_back();
            return client;
        }
    }
    auto client = std::make_unique<httplib::SSLClient>("localhost", port_);
    // The client's context owns the store it is given: it takes a reference
    // of its own. Without a store no certificate verifies.
    if (authorities_ && X509_STORE_up_ref(authorities_) == 1)
        client->set_ca_cert_store(authorities_);
    client->enable_server_certificate_verification(true);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_read_timeout(std::chrono::seconds(120));
    client->set_write_timeout(std::chrono::seconds(120));
    return client;
}

void S3rverConnections::giveBack(std::unique_ptr<httplib::SSLClient> client)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(client));
}
