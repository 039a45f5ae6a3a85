#include "tests/support/RawHttpServer.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QFile>

#include <csignal>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

// The shared test peers are checked here with cpp-httplib's own client, so
// that a fault in them is not mistaken for a fault of the program's client.

TEST(TestSupport, HttpsServerIsTrustedThroughTheAuthorityBundle)
{
    TestCertificateAuthority authority;
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    TestHttpServer server(authority);
    ASSERT_TRUE(server.isListening());
    server.route(
        "GET", QStringLiteral("/hello/(\\w+)"), [](const TestHttpServer::Request &request) {
            return TestHttpServer::Reply::text(200, "hi " + request.captures.value(0).toUtf8());
        });

    httplib::Client trusting("https://localhost:" + std::to_string(server.port()));
    trusting.set_ca_cert_path(QFile::encodeName(authority.caBundlePath()).toStdString());
    const auto answer = trusting.Get("/hello/you?b=2&a=1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hi you");

    TestCertificateAuthority other;
    httplib::Client distrusting("https://localhost:" + std::to_string(server.port()));
    distrusting.set_ca_cert_path(QFile::encodeName(other.caBundlePath()).toStdString());
    EXPECT_FALSE(distrusting.Get("/hello/you"));

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.target, "/hello/you?b=2&a=1");
    EXPECT_EQ(request.queryItem(QStringLiteral("a")), QStringLiteral("1"));
}

TEST(TestSupport, StalledBodyGoesOnWhenReleased)
{
    TestHttpServer server;
    TestHttpServer::Reply reply;
    reply.generatedLength = 100000;
    reply.stallAfter = 1000;
    server.route("GET", QStringLiteral("/slow"), reply);

    httplib::Client client("localhost", server.port());
    qint64 received = 0;
    std::thread releaser;
    const auto answer = client.Get("/slow", [&](const char *, size_t length) {
        received += static_cast<qint64>(length);
        if (received >= 1000 && !releaser.joinable())
            releaser = std::thread([&] { server.releaseStalls(); });
        return true;
    });
    releaser.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(received, 100000);
}

TEST(TestSupport, RawServerKeepsTheWireOrder)
{
    RawHttpServer server(RawHttpServer::reply("HTTP/1.1 201 Created", {"X-B: 1", "X-A: 2"}, "ok"));
    ASSERT_TRUE(server.isListening());
    httplib::Client client("127.0.0.1", server.port());
    const auto answer = client.Post("/form", httplib::Headers{{"Zeta", "1"}, {"Alpha", "2"}},
                                    std::string("body"), "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "ok");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(RawHttpServer::body(server.requests().first()), "body");
    EXPECT_TRUE(RawHttpServer::head(server.requests().first()).startsWith("POST /form HTTP/1.1"));
}

TEST(TestSupport, S3rverStoresAndReturnsObjects)
{
    TestCertificateAuthority authority;
    S3rverProcess::Options options;
    options.tls = &authority;
    options.buckets = {QStringLiteral("bucket-one")};
    S3rverProcess s3(options);
    ASSERT_TRUE(s3.isRunning()) << s3.error().toStdString();
    EXPECT_EQ(s3.serviceDomain(), QStringLiteral("s3.localhost:%1").arg(s3.port()));
    EXPECT_FALSE(s3.readObject(QStringLiteral("bucket-one"), QStringLiteral("missing")));

    httplib::Client client("https://localhost:" + std::to_string(s3.port()));
    client.set_ca_cert_path(QFile::encodeName(authority.caBundlePath()).toStdString());
    const auto put = client.Put("/bucket-one/dir/object.bin", std::string("payload"),
                                "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    EXPECT_EQ(s3.readObject(QStringLiteral("bucket-one"), QStringLiteral("dir/object.bin")),
              QByteArray("payload"));
    EXPECT_TRUE(s3.createBucket(QStringLiteral("bucket-two")));
}

TEST(TestSupport, S3rverThatDiesIsNoticed)
{
    S3rverProcess s3;
    ASSERT_TRUE(s3.isRunning()) << s3.error().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(s3.processId()), SIGKILL), 0);
    ASSERT_TRUE(s3.waitForExit(30000));
    EXPECT_FALSE(s3.isRunning());
    EXPECT_TRUE(s3.error().contains(QStringLiteral("exit code")));
    EXPECT_NONFATAL_FAILURE(s3.expectAlive(), "s3rver is not running");
    // Stopped on purpose from here on: the test itself does not fail.
    s3.stop();
}
