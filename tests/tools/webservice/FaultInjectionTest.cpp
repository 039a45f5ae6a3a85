/*
 * Tests the web service double's fault injection. Each test arms a fault on a named route through
 * `control`, sends requests with a signed-in `WireClient`, then checks the answer and what
 * `control` recorded for that route. The faults covered are a forced status, a refusal, a foreign
 * user id, a dropped connection before or after handling, a hang, and an action run after a
 * request. Every test starts from one room owned by the fixture user and one signed-in client,
 * both made in `SetUp`.
 */
#include "tests/tools/WebServiceFixture.h"

#include <thread>

using webservice::Fault;

class FaultInjectionTest : public WebServiceFixture
{
protected:
    // The base `SetUp` runs first because it provides `control`, `userId` and the server that the
    // room and the client need.
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        roomId = control->addRoom(userId, "Team");
        client = signedInClient();
    }

    std::string roomId;
    std::unique_ptr<WireClient> client;
};

TEST_F(FaultInjectionTest, StatusFaultsApplyToTheirRouteOnly)
{
    // The list holds success and redirect codes as well as errors, so a status fault imposes
    // whatever code it is given.
    const int codes[] = {500, 502, 503, 429, 404, 403, 204, 304, 501};
    for (const int code : codes) {
        control->inject("rooms.list", Fault::withStatus(code));
        EXPECT_EQ(client->get("/corvane/api/rooms").status, code);
        EXPECT_EQ(client->get("/corvane/api/sessions").status, 200) << "other routes untouched";
        // A fault armed with only a status hits one matching request: the third request finds the
        // route answering normally again.
        EXPECT_EQ(client->get("/corvane/api/rooms").status, 200) << "the fault applied once";
    }
    const auto recorded = control->requests("rooms.list");
    // Each code adds two `rooms.list` records, the faulted one and the normal one after it, so
    // nine codes give 18. The `sessions` requests are recorded under another route.
    ASSERT_EQ(recorded.size(), 2 * std::size(codes));
    EXPECT_EQ(recorded[0].fault, "status");
    EXPECT_EQ(recorded[0].status, 500);
    EXPECT_EQ(recorded[1].fault, "");
}

TEST_F(FaultInjectionTest, SkipAndTimesCountMatchingRequests)
{
    // `skipping(1)` lets the first matching request through and `forTimes(2)` faults the next two.
    // Four requests therefore give 200, 503, 503, 200.
    control->inject("sessions.check", Fault::withStatus(503).skipping(1).forTimes(2));
    std::vector<long> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back(client->get("/corvane/api/sessions").status);
    EXPECT_EQ(statuses, (std::vector<long>{200, 503, 503, 200}));

    // `always()` keeps faulting every matching request until `clearFaults` removes it.
    control->inject("sessions.check", Fault::withStatus(502).always());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->get("/corvane/api/sessions").status, 502);
    control->clearFaults();
    EXPECT_EQ(client->get("/corvane/api/sessions").status, 200);
}

TEST_F(FaultInjectionTest, RefusalUsesTheRouteErrorShapeAndChangesNothing)
{
    // The revision read before the request proves that a refused create leaves the room untouched.
    const std::int64_t before = control->roomRevision(roomId);
    control->inject("folders.create", Fault::refusal("NotEnoughSpace"));
    const auto answer =
        client->post("/corvane/api/rooms/" + roomId + "/folders", {{"folder[name]", "x"}});
    // A refusal answers 422 with a body whose root is the route's resource, here "folder",
    // carrying the given code under `errors/code`.
    EXPECT_EQ(answer.status, 422);
    const WireXml xml(answer.body);
    EXPECT_EQ(xml.rootName(), "folder");
    EXPECT_EQ(xml.text("errors/code"), "NotEnoughSpace");
    EXPECT_EQ(control->roomRevision(roomId), before);
}

TEST_F(FaultInjectionTest, ForeignUserIdIsSentOnASuccessfulAnswer)
{
    // Only the `X-UserID` header is changed, while the status stays 200. The next request shows
    // the real id again.
    control->inject("rooms.list", Fault::foreignUser(userId + 100));
    const auto answer = client->get("/corvane/api/rooms");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("X-UserID"), std::to_string(userId + 100));
    EXPECT_EQ(client->get("/corvane/api/rooms").header("X-UserID"), std::to_string(userId));
}

TEST_F(FaultInjectionTest, DroppedConnectionCutsTheAnswer)
{
    control->inject("rooms.list", Fault::drop());
    const auto answer = client->get("/corvane/api/rooms");
    // A dropped connection gives a transport error instead of an HTTP status.
    EXPECT_NE(answer.transport, CURLE_OK);
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200) << "the service answers again";
    const auto recorded = control->requests("rooms.list");
    // The dropped request is still recorded and is flagged `dropped`, next to the normal one that
    // follows it.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[0].dropped);
}

TEST_F(FaultInjectionTest, DropAfterHandlingMakesTheChangeTheClientNeverHears)
{
    // `drop(true)` handles the request first and cuts the connection afterwards. The room revision
    // rises even though the client gets no answer.
    control->inject("folders.create", Fault::drop(true));
    const std::int64_t before = control->roomRevision(roomId);
    const auto answer =
        client->post("/corvane/api/rooms/" + roomId + "/folders", {{"folder[name]", "x"}});
    EXPECT_NE(answer.transport, CURLE_OK);
    EXPECT_GT(control->roomRevision(roomId), before);
}

TEST_F(FaultInjectionTest, HangHoldsTheRequestUntilReleased)
{
    control->inject("rooms.list", Fault::hang());
    WireClient::Answer answer;
    // The request runs on its own thread and client because the hang blocks it. The main thread
    // only waits until one request hangs.
    std::thread request([&] {
        auto own = newClient();
        own->signIn(email, password);
        answer = own->get("/corvane/api/rooms");
    });
    ASSERT_TRUE(control->waitForHanging(1));
    // While the request hangs it has no recorded entry yet; it appears only once it is answered.
    EXPECT_EQ(control->requests("rooms.list").size(), 0u) << "not answered while hanging";
    control->releaseHangs();
    // The thread writes `answer`, so it is joined before `answer` is read.
    request.join();
    EXPECT_EQ(answer.status, 200);
}

TEST_F(FaultInjectionTest, HangingRequestTimesOutOnTheClientAndStopStillReturns)
{
    control->inject("rooms.list", Fault::hang());
    // With a 300 ms client timeout the hang is never released. `stop` must still return while the
    // server holds the hanging request.
    client->setTimeoutMs(300);
    const auto answer = client->get("/corvane/api/rooms");
    EXPECT_EQ(answer.transport, CURLE_OPERATION_TIMEDOUT);
    server->stop();
}

TEST_F(FaultInjectionTest, ActionAfterAPageChangesTheRevisionMidListing)
{
    // With 25 documents and a page size of 20, a second page exists.
    for (int i = 0; i < 25; ++i)
        control->addDocument(roomId, "", "d" + std::to_string(i), "x");
    // The action adds a document after the first `rooms.show` request. The last check, which
    // compares the second page with the current revision, shows the action did not run again after
    // page two.
    control->inject("rooms.show",
                    Fault::after([&] { control->addDocument(roomId, "", "late", "y"); }));
    const std::string path = "/corvane/api/rooms/" + roomId;
    const WireXml first(client->get(path, {{"count", "20"}, {"page", "1"}}).body);
    const WireXml second(client->get(path, {{"count", "20"}, {"page", "2"}}).body);
    EXPECT_NE(first.text("revision"), second.text("revision"));
    EXPECT_EQ(second.text("revision"), std::to_string(control->roomRevision(roomId)));
}

TEST_F(FaultInjectionTest, SignInCanBeToldTheClientIsTooOld)
{
    // Forcing a status with a body lets sign-in answer with a custom error document, and no
    // session cookie is set.
    control->inject(
        "sessions.create",
        Fault::withStatus(442, "<?xml version=\"1.0\"?><error>bad client version</error>"));
    const auto answer = newClient()->signIn(email, password);
    EXPECT_EQ(answer.status, 442);
    EXPECT_EQ(WireXml(answer.body).rootName(), "error");
    EXPECT_EQ(WireXml(answer.body).text(""), "bad client version");
    EXPECT_TRUE(answer.header("Set-Cookie").empty());
}

TEST_F(FaultInjectionTest, RevisionRaisedBetweenPagesWithoutAnEvent)
{
    // With 21 documents, page two holds one document.
    for (int i = 0; i < 21; ++i)
        control->addDocument(roomId, "", "d" + std::to_string(i), "x");
    const std::int64_t before = control->roomRevision(roomId);
    // `raiseRevision` bumps the revision without adding an event, so asking for events since the
    // old revision answers 304.
    control->inject("rooms.show", Fault::after([&] { control->raiseRevision(roomId); }));
    const std::string path = "/corvane/api/rooms/" + roomId;
    const WireXml first(client->get(path, {{"count", "20"}, {"page", "1"}}).body);
    const WireXml second(client->get(path, {{"count", "20"}, {"page", "2"}}).body);
    EXPECT_EQ(first.text("revision"), std::to_string(before));
    EXPECT_GT(std::stoll(second.text("revision")), before);
    EXPECT_EQ(client->get("/corvane/api/rooms/" + roomId + "/events/from/" + std::to_string(before))
                  .status,
              304)
        << "no event came with the raised revision";
}
