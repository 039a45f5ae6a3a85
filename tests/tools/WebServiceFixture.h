#pragma once

#include "tests/tools/WireClient.h"
#include "tests/tools/XmlAnswer.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <gtest/gtest.h>

#include <memory>

// Starts a web-service double on a free loopback port for each test, with
// one signed-up account, and a wire client pointed at it.
class WebServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    webservice::ServiceModel &model() { return server->model(); }
    // A client of the double, without a session.
    std::unique_ptr<WireClient> newClient() const;
    // A client signed in as the fixture's account.
    std::unique_ptr<WireClient> signedInClient() const;

    static constexpr const char *email = "ada@example.com";
    static constexpr const char *password = "correct horse";

    // The plain-http instance of most tests; the https tests make their own.
    virtual bool useHttps() const { return false; }

    std::unique_ptr<webservice::WebServiceServer> server;
    std::unique_ptr<webservice::WebServiceControl> control;
    int userId = 0;
};
