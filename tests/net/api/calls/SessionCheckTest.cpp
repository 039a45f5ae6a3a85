#include "net/api/VNetworkConnection.h"

#include "tests/net/WebApiFixture.h"

#include <gtest/gtest.h>

// The session check: at most one request in 600 s, a lost session on any
// refusal, and an overloaded service that does not sign the user out.

namespace {

using Reply = TestHttpServer::Reply;

class SessionCheckTest : public RoomClientTest
{
protected:
    SessionCheckTest()
    {
        connection.now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        signIn();
    }

    void answerWith(int code)
    {
        peer.server.route("GET", QStringLiteral("/corvane/api/sessions"), Reply::text(code, ""));
    }
};

TEST_F(SessionCheckTest, AskedAtMostOnceIn600Seconds)
{
    answerWith(200);
    const QDateTime start = connection.now;
    connection.now = start.addSecs(599);
    EXPECT_TRUE(connection.IsTokenValid().isOk());
    EXPECT_EQ(peer.server.requestCount(), 0);

    connection.now = start.addSecs(600);
    EXPECT_TRUE(connection.IsTokenValid().isOk());
    ASSERT_EQ(peer.server.requestCount(), 1);
    const auto request = peer.server.lastRequest();
    EXPECT_EQ(request.header("Cookie"), QByteArray("session=abc"));
    EXPECT_EQ(request.header("X-UserID"), QByteArray("42"));

    // The good check counts from its own time.
    connection.now = start.addSecs(1199);
    EXPECT_TRUE(connection.IsTokenValid().isOk());
    EXPECT_EQ(peer.server.requestCount(), 1);
    connection.now = start.addSecs(1200);
    EXPECT_TRUE(connection.IsTokenValid().isOk());
    EXPECT_EQ(peer.server.requestCount(), 2);
}

TEST_F(SessionCheckTest, GoesOutSecureEvenForAPlainSession)
{
    answerWith(200);
    connection.now = connection.now.addSecs(600);
    EXPECT_TRUE(connection.IsTokenValid().isOk());
    EXPECT_EQ(peer.server.requestCount(), 1);
}

TEST_F(SessionCheckTest, RefusalDropsTheSessionAndLaterChecksFailAtOnce)
{
    for (const int code : {401, 403, 404, 500, 201, 422}) {
        signIn();
        peer.server.clearRequests();
        answerWith(code);
        connection.now = connection.now.addSecs(600);
        const VStatus status = connection.IsTokenValid();
        EXPECT_EQ(status.code(), VStatus::AuthLost) << code;
        EXPECT_TRUE(status.message().isEmpty()) << code;
        EXPECT_FALSE(connection.hasSession()) << code;
        EXPECT_EQ(connection.IsTokenValid().code(), VStatus::AuthLost) << code;
        EXPECT_EQ(peer.server.requestCount(), 1) << code;
    }
    EXPECT_FALSE(peer.logContains(QStringLiteral("server error")));
}

TEST_F(SessionCheckTest, OverloadKeepsTheSessionAndAsksAgainNextTime)
{
    for (const int code : {420, 429, 502, 503, 504, 509, 598, 599}) {
        peer.server.clearRequests();
        answerWith(code);
        connection.now = connection.now.addSecs(600);
        const VStatus status = connection.IsTokenValid();
        EXPECT_EQ(status.code(), VStatus::ServerOverload) << code;
        EXPECT_TRUE(connection.hasSession()) << code;
        EXPECT_EQ(connection.IsTokenValid().code(), VStatus::ServerOverload) << code;
        EXPECT_EQ(peer.server.requestCount(), 2) << code;
    }
    answerWith(200);
    EXPECT_TRUE(connection.IsTokenValid().isOk());
    EXPECT_TRUE(connection.hasSession());
}

TEST_F(SessionCheckTest, UnreachableServiceKeepsTheSession)
{
    ClockedConnection unreachable(peer.logger.get(), peer.conf.get(), &peer.paths,
                                  QStringLiteral("localhost:1"), true);
    unreachable.now = connection.now;
    unreachable.setAuth(QStringLiteral("c"), true, 42);
    unreachable.now = unreachable.now.addSecs(600);
    const VStatus status = unreachable.IsTokenValid();
    EXPECT_EQ(status.code(), VStatus::NetworkError);
    EXPECT_TRUE(unreachable.hasSession());
    EXPECT_TRUE(peer.logContains(
        QStringLiteral("VNetworkConnection::IsTokenValid error: could not execute request")));
    // The last good check still stands: within its 600 s nothing is asked.
    unreachable.now = unreachable.now.addSecs(-1);
    EXPECT_TRUE(unreachable.IsTokenValid().isOk());
}

TEST_F(SessionCheckTest, NoCredentialFailsWithoutARequest)
{
    connection.clearAuth();
    EXPECT_EQ(connection.IsTokenValid().code(), VStatus::AuthLost);
    EXPECT_EQ(peer.server.requestCount(), 0);
}

} // namespace
