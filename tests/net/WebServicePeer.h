#pragma once

#include "net/api/VNetworkConnection.h"
#include "tests/net/WebApiFixture.h"
#include "tools/peers/ServicePeers.h"

#include <memory>

// The web-service double over HTTPS (without s3rver) with one account,
// settings that point the program's clients at it, and a log the tests read.
class WebServicePeer
{
public:
    WebServicePeer();

    QString host() const;
    QString logText() const;
    // A room client signed in as the account through the account-level client.
    std::unique_ptr<ClockedConnection> signedInConnection();

    static constexpr const char *email = "ada@example.com";
    static constexpr const char *password = "correct horse";

    ServicePeers peers{ServicePeers::Options{.withS3 = false}};
    // The peers' double and its control.
    webservice::WebServiceServer *server = nullptr;
    webservice::WebServiceControl *control = nullptr;
    VPath paths;
    std::unique_ptr<Conf> conf;
    QString logPath;
    std::unique_ptr<Logger> logger;
    int userId = 0;
};
