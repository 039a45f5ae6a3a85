#include "tools/webcontent/S3rverConnections.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

namespace {
// Sets an environment variable for the life of the object.
class EnvironmentSetting
{
public:
    EnvironmentSetting(const char *name, const QByteArray &value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        qputenv(name_, value);
    }
    ~EnvironmentSetting()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    EnvironmentSetting(const EnvironmentSetting &) = delete;
    EnvironmentSetting &operator=(const EnvironmentSetting &) = delete;

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

bool answers(S3rverConnections &pool)
{
    const auto lease = pool.lease();
    const httplib::Result result = lease->Get("/");
    return result && result->status == 200;
}
} // namespace

// The pool's connections share one store of authorities: the one CA file it
// was given. The system's default authorities (SSL_CERT_FILE here names the
// server's own CA) are never added to it, by a first connection or a later one.
TEST(S3rverConnectionsTest, ConnectionsTrustTheGivenAuthorityAlone)
{
    const TestCertificateAuthority serverAuthority;
    const TestCertificateAuthority otherAuthority;
    ASSERT_TRUE(serverAuthority.isValid()) << serverAuthority.error().toStdString();
    ASSERT_TRUE(otherAuthority.isValid()) << otherAuthority.error().toStdString();
    TestHttpServer server(serverAuthority);
    ASSERT_TRUE(server.isListening());
    server.route("GET", QStringLiteral("/"), TestHttpServer::Reply::text(200, "ok"));
    const QTemporaryDir noCertificates;
    const EnvironmentSetting systemFile("SSL_CERT_FILE", serverAuthority.caBundlePath().toUtf8());
    const EnvironmentSetting systemFolder("SSL_CERT_DIR", noCertificates.path().toUtf8());

    S3rverConnections trusting("localhost", server.port(),
                               serverAuthority.caBundlePath().toStdString(),
                               std::chrono::seconds(30));
    EXPECT_TRUE(answers(trusting));
    EXPECT_TRUE(answers(trusting));

    S3rverConnections stranger("localhost", server.port(),
                               otherAuthority.caBundlePath().toStdString(),
                               std::chrono::seconds(30));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE(answers(stranger)) << "attempt " << attempt;
    EXPECT_EQ(server.requestCount(), 2);
}
