/*
 * Each test points a route on the fixture's scripted server at a reply, makes one call on the
 * fixture's signed-in VNetworkConnection (mostly refreshRoom), and then checks four things: the
 * returned VStatus code and message, the fixture's log, whether the session survived, and what the
 * recorded request carried. Tables map HTTP codes and the answer's X-UserID header onto status
 * codes. Two tests build their own connection, one aimed at an unreachable port and one at a
 * server whose certificate comes from an unknown authority.
 */
#include "net/api/VNetworkConnection.h"

#include "core/model/AccountContent.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "tests/net/WebApiFixture.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

// The frame every room-client call shares, against a scripted HTTPS server:
// URLs, the session, the verdict of an answer and the reading of its XML.

namespace {

using Request = TestHttpServer::Request;

// Takes over RoomClientTest's constructors so that a subclass such as PlainHttpSetting can pass
// settings to the fixture.
class VNetworkConnectionTest : public RoomClientTest
{
protected:
    using RoomClientTest::RoomClientTest;
};

TEST_F(VNetworkConnectionTest, MakeUrlPutsTheApiPathBelowCorvane)
{
    // The second argument asks for a secure scheme: true gives https and false gives http, with
    // the API path placed under /corvane/ on the peer's host.
    const QUrl secureUrl = connection.makeUrl(QStringLiteral("api/rooms"), true);
    EXPECT_EQ(secureUrl.toString(),
              QStringLiteral("https://%1/corvane/api/rooms").arg(peer.host()));
    EXPECT_EQ(connection.makeUrl(QStringLiteral("api/rooms"), false).scheme(),
              QStringLiteral("http"));
}

class PlainHttpSetting : public VNetworkConnectionTest
{
protected:
    // Starts the fixture with debug/https_auth turned off, which the next test shows overrides a
    // request for a secure URL.
    PlainHttpSetting()
        : VNetworkConnectionTest({{QStringLiteral("debug/https_auth"), false}})
    {}
};

TEST_F(PlainHttpSetting, HttpsAuthOffMakesEveryUrlPlain)
{
    EXPECT_EQ(connection.makeUrl(QStringLiteral("api/rooms"), true).scheme(),
              QStringLiteral("http"));
    EXPECT_EQ(connection.makeUrl(QStringLiteral("api/rooms"), false).scheme(),
              QStringLiteral("http"));
}

TEST_F(VNetworkConnectionTest, SessionRequestsCarryCookieUserIdAndClientHeaders)
{
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                      xmlReply(200, "<ok/>"));
    // Passing false for the second argument sends no query items, which the last check of this
    // test relies on.
    ASSERT_TRUE(connection.refreshRoom(QStringLiteral("r1"), false).isOk());
    const Request request = peer.server.lastRequest();
    // Both values come from the fixture's sign-in: the cookie session=abc and user id 42.
    EXPECT_EQ(request.header("Cookie"), QByteArray("session=abc"));
    EXPECT_EQ(request.header("X-UserID"), QByteArray("42"));
    EXPECT_EQ(request.header("X-VeltraneClient-OS"), QByteArray("Linux"));
    EXPECT_EQ(request.header("X-VeltraneAPI-Version"), QByteArray("2.0"));
    EXPECT_TRUE(request.queryItems.isEmpty());
}

// Traced from the table: 200 gives 0 with no log line; 429 gives 4 "Server overload"; 422 gives 17
// with an empty message; 500 gives 3 "Server internal error". Every non-200 code writes a "server
// error" line quoting the body. None of these codes drops the session, unlike 401.
TEST_F(VNetworkConnectionTest, VerdictFollowsTheHttpCodeTable)
{
    const struct
    {
        int httpCode;
        int status;
        const char *message;
        bool serverErrorLine;
    } cases[] = {
        {200, 0, "", false},
        {403, 3, "Permission denied", true},
        {404, 9, "Resource not found", true},
        {420, 4, "Server overload", true},
        {429, 4, "Server overload", true},
        {502, 4, "Server overload", true},
        {503, 4, "Server overload", true},
        {504, 4, "Server overload", true},
        {509, 4, "Server overload", true},
        {598, 4, "Server overload", true},
        {599, 4, "Server overload", true},
        {422, 17, "", true},
        {500, 3, "Server internal error", true},
        {201, 17, "Unknown error", true},
        {204, 17, "Unknown error", true},
        {400, 17, "Unknown error", true},
        {501, 17, "Unknown error", true},
    };
    for (const auto &c : cases) {
        // Each body names its own code so that the log check, which searches the whole accumulated
        // log, can tell which answer was quoted.
        const QByteArray body = "body of " + QByteArray::number(c.httpCode);
        // Routing the same method and path again replaces the earlier reply, so each pass of the
        // loop gets its own code.
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                          xmlReply(c.httpCode, body));
        const VStatus status = connection.refreshRoom(QStringLiteral("r1"), false);
        EXPECT_EQ(status.code(), c.status) << c.httpCode;
        EXPECT_EQ(status.message(), QString::fromUtf8(c.message)) << c.httpCode;
        // A 204 answer carries no body.
        const QString line = QStringLiteral("VNetworkConnection::refreshRoom server error: code=%1 "
                                            "body=%2")
                                 .arg(c.httpCode)
                                 .arg(c.httpCode == 204 ? QString() : QString::fromUtf8(body));
        EXPECT_EQ(peer.logContains(line), c.serverErrorLine) << c.httpCode;
        EXPECT_TRUE(connection.hasSession()) << c.httpCode;
    }
}

// A server error body and a broken rooms answer are both logged, yet the log must not hold the
// password text, the URL signature or the session cookie.
TEST_F(VNetworkConnectionTest, QuotedAnswersAreRedacted)
{
    peer.logger->setLevel(0);
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                      xmlReply(500, "<error><password>hunter2</password><url>https://s3.example/k?"
                                    "Signature=s1gn3d&amp;Expires=9</url></error>"));
    EXPECT_EQ(connection.refreshRoom(QStringLiteral("r1"), false).code(), VStatus::ServerError);
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms"),
                      xmlReply(200, "<rooms><room><password>hunter2</password></room>"));
    // getRooms returns its result through this pointer.
    AccountContent *content = nullptr;
    EXPECT_EQ(connection.getRooms(content).code(), VStatus::ServerError);
    EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::refreshRoom server error")));
    EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::getRooms error parsing xml")));
    EXPECT_FALSE(peer.logContains(QStringLiteral("hunter2")));
    EXPECT_FALSE(peer.logContains(QStringLiteral("s1gn3d")));
    EXPECT_FALSE(peer.logContains(QStringLiteral("session=abc")));
}

// A 401 answer gives AuthLost and drops the session cookie but keeps the user id. The next request
// still sends X-UserID 42 with no Cookie header, and the 401 is logged as "auth lost" rather than
// as a server error.
TEST_F(VNetworkConnectionTest, UnauthorizedDropsTheSessionButKeepsTheUserId)
{
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                      xmlReply(401, "<error/>"));
    const VStatus status = connection.refreshRoom(QStringLiteral("r1"), false);
    EXPECT_EQ(status.code(), VStatus::AuthLost);
    EXPECT_EQ(status.message(), QStringLiteral("Authentication error"));
    EXPECT_FALSE(connection.hasSession());
    EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::refreshRoom: auth lost")));
    EXPECT_FALSE(peer.logContains(QStringLiteral("server error")));

    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                      xmlReply(200, "<ok/>"));
    EXPECT_TRUE(connection.refreshRoom(QStringLiteral("r1"), false).isOk());
    const Request next = peer.server.lastRequest();
    EXPECT_EQ(next.header("X-UserID"), QByteArray("42"));
    EXPECT_FALSE(next.hasHeader("Cookie"));
}

// The answer's X-UserID is compared with the signed-in 42. An absent header, "0" or the
// non-numeric "abc" does not count as another user. "43" gives 14 and drops the session even on a
// 500, and "7" on a 404 gives 14 instead of the 9 that the same 404 gives for user 42.
TEST_F(VNetworkConnectionTest, AnswerNamingAnotherUserDropsTheSession)
{
    const struct
    {
        int httpCode;
        QByteArray userHeader; // empty: no header
        int status;
        bool dropped;
    } cases[] = {
        {200, "42", 0, false}, {200, "", 0, false},   {200, "0", 0, false}, {200, "abc", 0, false},
        {200, "43", 14, true}, {500, "43", 14, true}, {404, "7", 14, true}, {404, "42", 9, false},
    };
    for (const auto &c : cases) {
        // Signs in again on each pass, because earlier cases drop the session.
        signIn();
        TestHttpServer::HeaderList headers;
        // An empty userHeader means the reply carries no X-UserID header at all.
        if (!c.userHeader.isEmpty())
            headers.append({"X-UserID", c.userHeader});
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                          xmlReply(c.httpCode, "<x/>", headers));
        const VStatus status = connection.refreshRoom(QStringLiteral("r1"), false);
        EXPECT_EQ(status.code(), c.status) << c.httpCode << " " << c.userHeader.constData();
        EXPECT_EQ(connection.hasSession(), !c.dropped) << c.userHeader.constData();
        if (c.dropped) {
            EXPECT_TRUE(status.message().isEmpty());
        }
    }
    EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::refreshRoom: auth lots")));
    // The other user's 500 is a lost session, not a server error.
    EXPECT_FALSE(peer.logContains(QStringLiteral("server error: code=500")));
}

TEST_F(VNetworkConnectionTest, UnknownUserOnTheConnectionSkipsTheUserCheck)
{
    // With user id 0 the request carries no X-UserID header, the answer's 43 is not compared, and
    // the session stays.
    signIn(0);
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                      xmlReply(200, "<x/>", {{"X-UserID", "43"}}));
    EXPECT_TRUE(connection.refreshRoom(QStringLiteral("r1"), false).isOk());
    EXPECT_FALSE(peer.server.lastRequest().hasHeader("X-UserID"));
    EXPECT_TRUE(connection.hasSession());
}

// An empty body, an unclosed element, plain text and a bare declaration all end the same way.
// getRooms returns ServerError with "Server answer parse error", leaves content null, and logs a
// line that starts with its own name.
TEST_F(VNetworkConnectionTest, BodiesThatAreNotXmlGiveParseErrors)
{
    const struct
    {
        QByteArray body;
        const char *logPiece;
    } cases[] = {
        {"", "error parsing xml answer"},
        {"<rooms>", "error parsing xml answer"},
        {"plain text", "error parsing xml answer"},
        {"<?xml version=\"1.0\"?>", "error parsing xml answer"},
    };
    for (const auto &c : cases) {
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms"), xmlReply(200, c.body));
        AccountContent *content = nullptr;
        const VStatus status = connection.getRooms(content);
        EXPECT_EQ(status.code(), VStatus::ServerError) << c.body.constData();
        EXPECT_EQ(status.message(), QStringLiteral("Server answer parse error"));
        EXPECT_EQ(content, nullptr);
        EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::getRooms ") +
                                     QString::fromUtf8(c.logPiece)));
    }
}

// The test expects no server on localhost port 1, so the call fails in transport. It returns
// NetworkError with a nonzero detail, and the session given by setAuth is kept because no answer
// arrived.
TEST_F(VNetworkConnectionTest, TransferFailureKeepsItsTransportStatus)
{
    VNetworkConnection unreachable(peer.logger.get(), peer.conf.get(), &peer.paths,
                                   QStringLiteral("localhost:1"), true);
    unreachable.setAuth(QStringLiteral("c"), true, UserId);
    const VStatus status = unreachable.refreshRoom(QStringLiteral("r1"), false);
    EXPECT_EQ(status.code(), VStatus::NetworkError);
    EXPECT_NE(status.detail(), 0);
    EXPECT_TRUE(unreachable.hasSession());
    EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::refreshRoom request failed")));
}

// After abort, each later call returns Aborted. The second pass of the loop shows that the first
// refused call does not reset the abort.
TEST_F(VNetworkConnectionTest, AbortStopsEveryLaterTransfer)
{
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                      xmlReply(200, "<ok/>"));
    connection.abort();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(connection.refreshRoom(QStringLiteral("r1"), false).code(), VStatus::Aborted);
    // A different call on a fresh Room shows that the abort is not tied to refreshRoom.
    QSharedPointer<Room> room = Room::create();
    room->setId(QStringLiteral("r1"));
    EXPECT_EQ(connection.getFolders(room).code(), VStatus::Aborted);
}

// Error codes are matched case-sensitively, so "notenoughspace" gives 17, and so does an empty
// code element. An errors element with no code child gives 3, the same ServerError that nullopt
// gives. The message is empty in every table case, and the known code is written to the log.
TEST_F(VNetworkConnectionTest, ServerErrorCodesOfAnErrorElement)
{
    const struct
    {
        const char *xml;
        int status;
    } cases[] = {
        {"<errors><code>InvalidName</code></errors>", 7},
        {"<errors><code>NotEnoughSpace</code></errors>", 6},
        {"<errors><code>notenoughspace</code></errors>", 17},
        {"<errors><code/></errors>", 17},
        {"<errors><error>InvalidName</error></errors>", 3},
    };
    for (const auto &c : cases) {
        const VXMLDocument document{QByteArray(c.xml)};
        const VStatus status =
            connection.parseErrorElement(AnswerParser::errorCode(document.root()));
        EXPECT_EQ(status.code(), c.status) << c.xml;
        EXPECT_TRUE(status.message().isEmpty());
    }
    EXPECT_EQ(connection.parseErrorElement(std::nullopt).code(), VStatus::ServerError);
    EXPECT_TRUE(peer.logContains(QStringLiteral(
        "VNetworkConnection::parseError error: server answer error code=InvalidName")));
}

// A server whose certificate comes from an authority outside the bundle is refused with
// CertificateError before any request reaches it, so its request count stays 0.
TEST(RoomClientTls, RefusesAServerTheBundleDoesNotTrust)
{
    WebApiFixture peer;
    TestCertificateAuthority stranger;
    ASSERT_TRUE(stranger.isValid());
    TestHttpServer untrusted(stranger);
    untrusted.route("GET", QStringLiteral("/corvane/api/rooms/r1/synchronize"),
                    xmlReply(200, "<ok/>"));
    const QString host = QStringLiteral("localhost:%1").arg(untrusted.port());

    VNetworkConnection verifying(peer.logger.get(), peer.conf.get(), &peer.paths, host, true);
    verifying.setAuth(QStringLiteral("c"), true, 1);
    EXPECT_EQ(verifying.refreshRoom(QStringLiteral("r1"), false).code(), VStatus::CertificateError);
    EXPECT_EQ(untrusted.requestCount(), 0);

    // Without the bundle the system's certificate store still checks the peer.
    VNetworkConnection withoutBundle(peer.logger.get(), peer.conf.get(), &peer.paths, host, false);
    withoutBundle.setAuth(QStringLiteral("c"), true, 1);
    EXPECT_EQ(withoutBundle.refreshRoom(QStringLiteral("r1"), false).code(),
              VStatus::CertificateError);
}

} // namespace
