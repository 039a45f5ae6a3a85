#pragma once

#include "tests/support/TestCertificateAuthority.h"
#include "tests/tools/WireClient.h"
#include "tests/tools/XmlAnswer.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <gtest/gtest.h>

#include <memory>

// Starts a web-service double on a free loopback port for each test, over
// https with a certificate of the test's own authority, with one account,
// and gives wire clients that trust that authority.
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

    TestCertificateAuthority authority;
    std::unique_ptr<webservice::WebServiceServer> server;
    std::unique_ptr<webservice::WebServiceControl> control;
    int userId = 0;
};
