#pragma once

#include "tools/devserver/AdminServer.h"
#include "tools/peers/ServicePeers.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QString>

#include <memory>

// The web-service double as a program: s3rver and the double over https
// with a test CA, the demo account, the state kept in a folder, the preset
// file and CA bundle beside a built program, and the admin port.
class DevServer
{
public:
    struct Options
    {
        QString stateDir;
        QString programDir;
        int port = 0;
        int adminPort = 0;
        // 0: a free port on each start.
        int s3Port = 0;
    };

    explicit DevServer(Options options);
    ~DevServer();

    // Starts everything; false with error() set when something fails.
    bool start();
    QString error() const { return error_; }
    // What a person needs: addresses, account, commands to try.
    QString summary() const;
    // Writes the model to the state folder; nothing before the state was
    // restored or seeded.
    bool saveState();
    void stop();

private:
    bool startPeers();
    bool loadOrSeed();
    bool writeAdminFile() const;
    QString masterDomain() const;

    Options options_;
    std::unique_ptr<TestCertificateAuthority> authority_;
    std::unique_ptr<ServicePeers> peers_;
    // The peers' double, its control and content side, once they run.
    webservice::WebServiceServer *server_ = nullptr;
    webservice::WebServiceControl *control_ = nullptr;
    ContentService *content_ = nullptr;
    std::unique_ptr<AdminServer> admin_;
    // The model holds the saved state (restored) or the seeded one: only
    // then may it be saved.
    bool stateKept_ = false;
    std::string adminToken_;
    std::string password_;
    QString error_;
};
