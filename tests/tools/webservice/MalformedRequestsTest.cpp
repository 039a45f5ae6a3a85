/*
 * Tests how the service double treats bad requests: odd paths, wrong methods, bad queries, broken
 * or oversized forms, missing or mismatched sessions, and bodies over a configured byte limit.
 * Each case is sent raw with `client->raw` and expects one exact status. The checks then read
 * `control`'s request records to confirm that the refusal was recorded with that same status and
 * that the service still answers afterwards.
 */
#include "tests/tools/WebServiceFixture.h"

using Items = WireClient::Items;

namespace {
// One raw request with the status it must get. `what` labels a failing expectation.
struct RawCase
{
    const char *what;
    std::string method;
    std::string target;
    Items headers;
    std::string body;
    long status;
};

// Builds a multipart body with a single part. With `closed` false the closing boundary is left
// out, which makes a truncated form. For example, boundary "XyZ", name "n", value "v" gives
// "--XyZ\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--XyZ--\r\n".
std::string multipart(const std::string &boundary, const std::string &name,
                      const std::string &value, bool closed)
{
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                       "\"\r\n\r\n" + value + "\r\n";
    if (closed)
        body += "--" + boundary + "--\r\n";
    return body;
}
} // namespace

TEST_F(WebServiceFixture, MalformedRequestsAreRefusedAndRecorded)
{
    const std::string room = control->addRoom(userId, "Team");
    auto client = signedInClient();
    const std::string rooms = "/corvane/api/rooms/" + room;
    const Items form = {{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    // Bad paths get 404, a wrong method 405, and unparseable queries, ids or forms 400. A 1 MiB
    // name and a url-encoded form get 422.
    const RawCase cases[] = {
        {"unknown path", "GET", "/corvane/api/nothing", {}, "", 404},
        {"path outside the service", "GET", "/etc/passwd", {}, "", 404},
        {"dot segments", "GET", "/corvane/api/rooms/../sessions", {}, "", 404},
        {"empty id", "GET", "/corvane/api/rooms//synchronize", {}, "", 404},
        {"wrong method", "DELETE", "/corvane/api/rooms", {}, "", 405},
        {"bad escape in query", "GET", rooms + "?page=%zz", {}, "", 400},
        {"cut escape in query", "GET", rooms + "?page=%2", {}, "", 400},
        {"empty query name", "GET", rooms + "?=1", {}, "", 400},
        {"page not a number", "GET", rooms + "?page=1x", {}, "", 400},
        {"negative count", "GET", rooms + "?count=-20", {}, "", 400},
        {"start revision not a number", "GET", rooms + "/events/from/1e3", {}, "", 400},
        {"truncated form", "POST", rooms + "/folders", form,
         multipart("XyZ", "folder[name]", "cut", false), 400},
        {"form with another boundary", "POST", rooms + "/folders", form,
         multipart("Other", "folder[name]", "x", true), 400},
        {"form without boundary",
         "POST",
         rooms + "/folders",
         {{"Content-Type", "multipart/form-data"}},
         "x",
         400},
        {"huge name", "POST", rooms + "/folders", form,
         multipart("XyZ", "folder[name]", std::string(1 << 20, 'n'), true), 422},
        {"url-encoded form instead of multipart",
         "POST",
         rooms + "/folders",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "folder%5Bname%5D=x",
         422},
        {"revision id not a number", "PUT", rooms + "/documents/1/document_revisions/abc", form,
         multipart("XyZ", "document_revision[filename]", "x", true), 400},
        {"revision id too big", "PUT",
         rooms + "/documents/1/document_revisions/99999999999999999999", form,
         multipart("XyZ", "document_revision[filename]", "x", true), 400},
    };
    for (const auto &c : cases) {
        // Clearing first leaves exactly one record per case to check.
        control->clearRequests();
        // The HTTP library refuses some of these before it reads their body,
        // which would then be read as the next request on a kept-alive
        // connection: each case has a connection of its own.
        auto headers = c.headers;
        headers.emplace_back("Connection", "close");
        const auto answer = client->raw(c.method, c.target, headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what;
        const auto recorded = control->requests();
        ASSERT_EQ(recorded.size(), 1u) << c.what;
        EXPECT_EQ(recorded[0].status, c.status) << c.what;
    }
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200) << "still answering";
}

TEST_F(WebServiceFixture, OversizedRequestsAreRefusedByTheServer)
{
    auto client = signedInClient();
    // A 9000-character path and a 9000-byte header must each get some 4xx answer; the exact code
    // is not checked.
    const auto longPath = client->get("/corvane/api/rooms/" + std::string(9000, '7'));
    EXPECT_GE(longPath.status, 400);
    EXPECT_LT(longPath.status, 500);
    const auto longHeader =
        client->raw("GET", "/corvane/api/rooms", {{"X-Filler", std::string(9000, 'h')}}, "");
    EXPECT_GE(longHeader.status, 400);
    EXPECT_LT(longHeader.status, 500);
    // A new connection: what is left of a refused request may stay on the old one.
    EXPECT_EQ(signedInClient()->get("/corvane/api/rooms").status, 200);
}

TEST_F(WebServiceFixture, SessionIsRequiredAndMustMatchTheUserId)
{
    auto anonymous = newClient();
    EXPECT_EQ(anonymous->get("/corvane/api/rooms").status, 401);
    EXPECT_EQ(anonymous->get("/corvane/api/sessions").status, 401);
    EXPECT_EQ(anonymous->post("/corvane/api/website_authentications").status, 401);

    auto client = signedInClient();
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200);
    auto mismatched = newClient();
    const auto signIn = mismatched->signIn(email, password);
    // The cookie's name=value part, cut at the first ';', is paired with the wrong user id, so the
    // session no longer matches and the request gets 401.
    mismatched->setSession(
        signIn.header("Set-Cookie").substr(0, signIn.header("Set-Cookie").find(';')), userId + 1);
    EXPECT_EQ(mismatched->get("/corvane/api/rooms").status, 401);

    // Dropping the user's sessions on the server side makes the client's existing cookie fail. The
    // refusal is recorded under `sessions.check`.
    control->dropSessions(userId);
    EXPECT_EQ(client->get("/corvane/api/sessions").status, 401);
    EXPECT_EQ(control->requests("sessions.check").back().status, 401);
}

class BodyLimitTest : public WebServiceFixture
{
protected:
    // `large` carries 5000 bytes of name, which is over 4096, while `small` fits.
    void configure(webservice::WebServiceConfig &config) override { config.maxBodyBytes = 4096; }
};

TEST_F(BodyLimitTest, TooLargeAndAmbiguousBodiesAreRefused)
{
    const std::string room = control->addRoom(userId, "Team");
    auto client = signedInClient();
    const std::string folders = "/corvane/api/rooms/" + room + "/folders";
    const Items form = {{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    const std::string large = multipart("XyZ", "folder[name]", std::string(5000, 'n'), true);
    const std::string small = multipart("XyZ", "folder[name]", "fits", true);
    Items chunked = form;
    chunked.emplace_back("Transfer-Encoding", "chunked");
    Items twoLengths = form;
    twoLengths.emplace_back("Content-Length", std::to_string(small.size()));
    // The two Content-Length headers differ by 10, so the length is ambiguous and the answer is
    // 400.
    twoLengths.emplace_back("Content-Length", std::to_string(small.size() - 10));
    const RawCase cases[] = {
        {"announced length over the limit", "POST", folders, form, large, 413},
        {"chunked body over the limit", "POST", folders, chunked, large, 413},
        {"two different lengths", "POST", folders, twoLengths, small, 400},
        {"chunked body within the limit", "POST", folders, chunked, small, 200},
    };
    for (const auto &c : cases) {
        const auto answer = client->raw(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // A new client checks the service after each case, since what is left of a refused body
        // may stay on the old connection.
        EXPECT_EQ(signedInClient()->get("/corvane/api/rooms").status, 200) << c.what;
    }
    const auto recorded = control->requests("folders.create");
    // All four cases are recorded under `folders.create`, including those refused for size, and
    // the last one was handled with its form value.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].status, 413);
    EXPECT_EQ(recorded[3].request.form.at(0).second, "fits");
}
