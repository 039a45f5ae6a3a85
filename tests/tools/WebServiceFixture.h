#pragma once

#include "tests/tools/WireClient.h"
#include "tests/tools/WireXml.h"
#include "tools/peers/ServicePeers.h"

#include <gtest/gtest.h>

#include <memory>

// Starts a web-service double (without s3rver) on a free loopback port for
// each test, over https with a certificate of the application authority,
// with one account, and gives wire clients that trust that authority.
class WebServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Adjusts the configuration before the server starts.
    virtual void configure(webservice::WebServiceConfig &) {}

    webservice::ServiceModel &model() { return server->model(); }
    // A client of the double, without a session.
    std::unique_ptr<WireClient> newClient() const;
    // A client signed in as the fixture's account.
    std::unique_ptr<WireClient> signedInClient() const;

    static constexpr const char *email = "ada@example.com";
    static constexpr const char *password = "correct horse";

    std::unique_ptr<ServicePeers> peers;
    // The peers' double and its control.
    webservice::WebServiceServer *server = nullptr;
    webservice::WebServiceControl *control = nullptr;
    int userId = 0;
};
