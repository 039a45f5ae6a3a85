#include "tests/tools/WebServiceFixture.h"

#include <QFile>

namespace {
std::string localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}
} // namespace

void WebServiceFixture::SetUp()
{
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    webservice::WebServiceConfig config;
    config.certificatePath = localPath(authority.certPath());
    config.keyPath = localPath(authority.keyPath());
    configure(config);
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
    auto client = std::make_unique<WireClient>(server->baseUrl());
    if (server->isHttps())
        client->setCaBundle(localPath(authority.caBundlePath()));
    return client;
}

std::unique_ptr<WireClient> WebServiceFixture::signedInClient() const
{
    auto client = newClient();
    const auto answer = client->signIn(email, password);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return client;
}
