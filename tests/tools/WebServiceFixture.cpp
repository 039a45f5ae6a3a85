#include "tests/tools/WebServiceFixture.h"

void WebServiceFixture::SetUp()
{
    webservice::WebServiceConfig config;
    config.https = useHttps();
    server = std::make_unique<webservice::WebServiceServer>(config);
    ASSERT_TRUE(server->start());
    control = std::make_unique<webservice::WebServiceControl>(*server);
    webservice::Account account;
    account.email = email;
    account.password = password;
    account.firstName = "Ada";
    account.lastName = "Lovelace";
    userId = control->addAccount(account);
}

void WebServiceFixture::TearDown()
{
    server->stop();
}

std::unique_ptr<WireClient> WebServiceFixture::newClient() const
{
    return std::make_unique<WireClient>(server->baseUrl());
}

std::unique_ptr<WireClient> WebServiceFixture::signedInClient() const
{
    auto client = newClient();
    const auto answer = client->signIn(email, password);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return client;
}
