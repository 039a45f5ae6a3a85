/*
 * Tests the transport of the web service double. The default fixture serves HTTPS on localhost,
 * and sign-in reports `ssl` and sets a secure cookie. Subclasses override `configure` to switch to
 * plain HTTP or to lengthen keep-alive. Stand-alone `WebServiceServer` instances check that
 * `start` fails on a missing certificate or a port already in use.
 */
#include "tests/tools/WebServiceFixture.h"

#include <chrono>
#include <future>

TEST_F(WebServiceFixture, SpeaksVerifiedHttpsAndSaysSoAtSignIn)
{
    // `rfind` with position 0 matches only at the start, so this checks the URL prefix.
    EXPECT_EQ(server->baseUrl().rfind("https://localhost:", 0), 0u);
    auto client = newClient();
    const auto answer = client->signIn(email, password);
    ASSERT_EQ(answer.transport, CURLE_OK);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(WireXml(answer.body).text("ssl"), "true");
    EXPECT_NE(answer.header("Set-Cookie").find("secure"), std::string::npos);
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200);
}

TEST_F(WebServiceFixture, HttpsInstanceRefusesPlainHttp)
{
    std::string plain = server->baseUrl();
    // Replaces the five characters "https" with "http", keeping the same host and port.
    plain.replace(0, 5, "http");
    WireClient client(plain);
    EXPECT_NE(client.get("/corvane/api/services").status, 200);
}

class PlainHttpServiceTest : public WebServiceFixture
{
protected:
    // Turns HTTPS off for this fixture's server, so it serves plain HTTP.
    void configure(webservice::WebServiceConfig &config) override { config.https = false; }
};

TEST_F(PlainHttpServiceTest, SpeaksHttpAndSaysSoAtSignIn)
{
    EXPECT_EQ(server->baseUrl().rfind("http://localhost:", 0), 0u);
    auto client = newClient();
    const auto answer = client->signIn(email, password);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(WireXml(answer.body).text("ssl"), "false");
    EXPECT_EQ(answer.header("Set-Cookie").find("secure"), std::string::npos);
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200);
}

TEST(WebServiceServerStart, FailsWithoutACertificate)
{
    webservice::WebServiceConfig config;
    // Both paths point nowhere, so the certificate and key cannot be loaded and `start` returns
    // false.
    config.certificatePath = "/nonexistent/server.crt";
    config.keyPath = "/nonexistent/server.key";
    webservice::WebServiceServer server(config);
    EXPECT_FALSE(server.start());
}

TEST(WebServiceServerStart, FailsOnAPortInUse)
{
    webservice::WebServiceConfig config;
    config.https = false;
    webservice::WebServiceServer first(config);
    ASSERT_TRUE(first.start());
    // The first server is still running, so the second asks for a port that is already taken.
    config.port = first.port();
    webservice::WebServiceServer second(config);
    EXPECT_FALSE(second.start());
}

class LongKeepAliveServiceTest : public WebServiceFixture
{
protected:
    void configure(webservice::WebServiceConfig &config) override { config.keepAliveSeconds = 600; }
};

// A client that keeps its connection open must not hold the stop for the
// keep-alive time: the stop closes the connection itself.
TEST_F(LongKeepAliveServiceTest, StopClosesAnIdleKeptAliveConnectionAtOnce)
{
    auto client = signedInClient();
    ASSERT_EQ(client->get("/corvane/api/rooms").status, 200);
    // `stop` runs on another thread so the test can give up after 60 s instead of blocking for the
    // 600 s keep-alive.
    auto stopped = std::async(std::launch::async, [this] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(client->get("/corvane/api/rooms").transport, CURLE_OK);
}

// One connection serves a client's requests one after another: the double
// does not make the client connect again every few requests.
TEST_F(LongKeepAliveServiceTest, OneConnectionServesManyRequests)
{
    auto client = signedInClient();
    long opened = 0;
    for (int i = 0; i < 30; ++i) {
        const auto answer = client->get("/corvane/api/rooms");
        ASSERT_EQ(answer.status, 200);
        // `connectionsOpened` counts the new connections an answer needed. Sign-in already opened
        // the connection, so 30 reused requests sum to 0.
        opened += answer.connectionsOpened;
    }
    EXPECT_EQ(opened, 0);
}
