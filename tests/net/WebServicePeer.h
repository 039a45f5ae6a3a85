#pragma once

#include "net/api/VNetworkConnection.h"
#include "tests/net/WebApiFixture.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <memory>

// The web-service double over HTTPS with one account, settings that point
// the program's clients at it, and a log the tests read.
class WebServicePeer
{
public:
    WebServicePeer();
    ~WebServicePeer();

    QString host() const;
    QString logText() const;
    // A room client signed in as the account through the account-level client.
    std::unique_ptr<ClockedConnection> signedInConnection();

    static constexpr const char *email = "ada@example.com";
    static constexpr const char *password = "correct horse";

    const TestCertificateAuthority &authority = TestCertificateAuthority::applicationAuthority();
    VPath paths;
    std::unique_ptr<webservice::WebServiceServer> server;
    std::unique_ptr<webservice::WebServiceControl> control;
    std::unique_ptr<Conf> conf;
    QString logPath;
    std::unique_ptr<Logger> logger;
    int userId = 0;
};
