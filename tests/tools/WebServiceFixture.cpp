#include "tests/tools/WebServiceFixture.h"

#include <QFile>

void WebServiceFixture::SetUp()
{
    ServicePeers::Options options;
    options.withS3 = false;
    configure(options.service);
    peers = std::make_unique<ServicePeers>(options);
    ASSERT_TRUE(peers->isRunning()) << peers->error().toStdString();
    server = &peers->server();
    control = &peers->control();
    webservice::Account account;
    account.email = email;
    account.password = password;
    account.firstName = "Ada";
    account.lastName = "Lovelace";
    userId = control->addAccount(account);
}

void WebServiceFixture::TearDown()
{
    peers->stop();
}

std::unique_ptr<WireClient> WebServiceFixture::newClient() const
{
    auto client = std::make_unique<WireClient>(server->baseUrl());
    if (server->isHttps())
        client->setCaBundle(QFile::encodeName(peers->authority().caBundlePath()).toStdString());
    return client;
}

std::unique_ptr<WireClient> WebServiceFixture::signedInClient() const
{
    auto client = newClient();
    const auto answer = client->signIn(email, password);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return client;
}
