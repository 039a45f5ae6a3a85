// Whole passes through the harness: the session check, the rooms listing
// with its refresh requests, retrievals, retry delays and the log upload.
#include "core/model/Room.h"
#include "tests/support/sync/SyncHarness.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using webservice::Fault;

class SyncPassTest : public SyncHarness
{
protected:
    void firstPass()
    {
        startEngine();
        tick();
        ASSERT_FALSE(engine().firstPassPending());
    }

    // The next content pass, at once.
    void nextPass()
    {
        timers().syncIn.storeRelease(0);
        tick();
    }

    std::vector<std::string> postedLogs()
    {
        std::vector<std::string> traces;
        for (const auto &[user, trace] : server().model().errorLogs)
            traces.push_back(trace);
        return traces;
    }
};

TEST_F(SyncPassTest, EventsAnswer501ListsInFullForAnHour)
{
    remote().write(QStringLiteral("Files/first.txt"), "first");
    firstPass();
    injectFault("events.list", Fault::withStatus(501).always());
    // Passes list by events once every room has been listed in full since
    // the last events; the first events request answers 501.
    for (int pass = 0; pass < 4 && requestCount("events.list") == 0; ++pass) {
        remote().write(QStringLiteral("Files/change %1.txt").arg(pass), "change");
        clearRequests();
        nextPass();
    }
    ASSERT_EQ(requestCount("events.list"), 1);
    EXPECT_GE(requestCount("rooms.show"), 1) << "a full listing in the same pass";
    EXPECT_TRUE(localEqualsServer());

    for (int pass = 0; pass < 3; ++pass) {
        remote().write(QStringLiteral("Files/later %1.txt").arg(pass), "later");
        clearRequests();
        nextPass();
        EXPECT_EQ(requestCount("events.list"), 0);
        EXPECT_TRUE(localEqualsServer());
    }
}

TEST_F(SyncPassTest, RevisionChangeInTheMiddleOfAListingEndsThePassWithoutTouchingTheDisk)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
    firstPass();
    remote().write(QStringLiteral("Files/b.txt"), "b");
    const auto before = localTree();
    injectFault("rooms.show",
                Fault::after([this] { remote().write(QStringLiteral("Files/c.txt"), "c"); }));
    timers().fullListingIn.storeRelease(0);
    clearRequests();
    nextPass();

    EXPECT_EQ(localTree(), before);
    EXPECT_EQ(requestCount("document_revisions.download"), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("listing has changed")));
    EXPECT_EQ(timers().syncIn.loadAcquire(), timers().retryDelay());
    EXPECT_TRUE(postedLogs().empty());
    nextPass();
    EXPECT_TRUE(localEqualsServer());
}

struct BackoffRow
{
    const char *name;
    std::function<Fault()> fault;
    std::vector<int> backoffs;
};

void PrintTo(const BackoffRow &row, std::ostream *out)
{
    *out << row.name;
}

class BackoffTest : public SyncPassTest, public ::testing::WithParamInterface<BackoffRow>
{};

TEST_P(BackoffTest, GrowsOnlyOnOverloadAnswersAndCaps)
{
    firstPass();
    injectFault("rooms.list", GetParam().fault().always());
    for (const int expected : GetParam().backoffs) {
        nextPass();
        EXPECT_EQ(timers().backoff, expected);
        EXPECT_EQ(timers().syncIn.loadAcquire(), expected * SyncTimers::RetryTicks);
    }
    control().clearFaults();
    nextPass();
    EXPECT_EQ(timers().backoff, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BackoffTest,
    ::testing::Values(
        BackoffRow{"Overload503", [] { return Fault::withStatus(503); }, {2, 4, 8, 16, 32, 60, 60}},
        BackoffRow{"Overload429", [] { return Fault::withStatus(429); }, {2, 4}},
        BackoffRow{"ServerError", [] { return Fault::withStatus(500); }, {1, 1}},
        BackoffRow{"Dropped", [] { return Fault::drop(); }, {1, 1}}),
    [](const ::testing::TestParamInfo<BackoffRow> &row) { return std::string(row.param.name); });

// The pass that a room check starts after one change on the server: the
// check's room list serves the pass's refresh check and its listing; the
// list is asked for again only to correct the changed room's folders (after
// its events were read) and, once the queue ran, for the quota.
TEST_F(SyncPassTest, ThePassAfterOneServerChangeAsksForTheRoomListOnceToStart)
{
    remote().write(QStringLiteral("Files/before.txt"), "content");
    firstPass();
    ASSERT_TRUE(localEqualsServer());
    remote().rename(QStringLiteral("Files/before.txt"), QStringLiteral("after.txt"));
    clearRequests();
    timers().roomCheckIn.storeRelease(0);
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(requestCounts(), (std::map<std::string, int>{
                                   {"rooms.list", 3}, {"events.list", 1}, {"rooms.show", 1}}));
}

TEST_F(SyncPassTest, RefreshOfAllRoomsAsksForEachRoomByTheUsersHand)
{
    firstPass();
    engine().performSyncAction(ControlSyncAction{ControlSyncAction::RefreshAll, {}, {}});
    clearRequests();
    tick();
    const auto refreshes = control().requests("rooms.synchronize");
    ASSERT_EQ(refreshes.size(), 1u);
    ASSERT_TRUE(refreshes[0].request.queryItem("manual"));
    EXPECT_EQ(*refreshes[0].request.queryItem("manual"), "1");
    EXPECT_EQ(requestCount("events.list") + requestCount("rooms.show"), 0);
    EXPECT_EQ(timers().syncIn.loadAcquire(), SyncTimers::RetryTicks);
}

TEST_F(SyncPassTest, RefreshOfOneRoomAsksOnlyForTheRoomOfThePath)
{
    firstPass();
    const struct
    {
        QString path;
        size_t requests;
    } rows[] = {
        {local().absolute(QStringLiteral("Files")), 1},
        {local().absolute(QStringLiteral("Elsewhere")), 0},
    };
    for (const auto &row : rows) {
        engine().performSyncAction(ControlSyncAction{ControlSyncAction::RefreshRoom, row.path, {}});
        clearRequests();
        tick();
        EXPECT_EQ(control().requests("rooms.synchronize").size(), row.requests)
            << row.path.toStdString();
        EXPECT_EQ(timers().syncIn.loadAcquire(), SyncTimers::RetryTicks);
        clearRequests();
        tick();
        EXPECT_TRUE(control().requests("rooms.synchronize").empty());
    }
}

// The user's refreshes arrive on the engine's thread while the listing runs
// on the worker: the list of rooms to refresh is never read half-written
// (a torn list shows under the address sanitizer), and the list stays
// usable: the requests made after them are followed as asked.
TEST_F(SyncPassTest, RefreshesAskedDuringListingsAreTakenWhole)
{
    firstPass();
    const QString path = local().absolute(QStringLiteral("Files"));
    std::atomic<bool> stop{false};
    std::thread user([&] {
        while (!stop.load()) {
            engine().performSyncAction(ControlSyncAction{ControlSyncAction::RefreshAll, {}, {}});
            engine().performSyncAction(ControlSyncAction{ControlSyncAction::RefreshRoom, path, {}});
        }
    });
    for (int i = 0; i < 30; ++i) {
        timers().roomsListingIn.storeRelease(0);
        tick();
    }
    stop.store(true);
    user.join();

    engine().performSyncAction(ControlSyncAction{ControlSyncAction::RefreshAll, {}, {}});
    engine().performSyncAction(ControlSyncAction{ControlSyncAction::RefreshRoom, path, {}});
    clearRequests();
    tick();
    const auto refreshes = control().requests("rooms.synchronize");
    ASSERT_EQ(refreshes.size(), 1u);
    ASSERT_TRUE(refreshes[0].request.queryItem("manual"));
    EXPECT_EQ(*refreshes[0].request.queryItem("manual"), "1");
}

TEST_F(SyncPassTest, TheAutomaticRoomsListingAsksWithoutTheManualMark)
{
    firstPass();
    timers().roomsListingIn.storeRelease(0);
    clearRequests();
    tick();
    const auto refreshes = control().requests("rooms.synchronize");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_FALSE(refreshes[0].request.queryItem("manual"));
    EXPECT_EQ(timers().roomsListingIn.loadAcquire(), 86400);
}

struct TokenRow
{
    const char *name;
    std::function<Fault()> fault;
    int backoff;
    bool reconnects;
};

void PrintTo(const TokenRow &row, std::ostream *out)
{
    *out << row.name;
}

class TokenCheckTest : public SyncPassTest, public ::testing::WithParamInterface<TokenRow>
{};

TEST_P(TokenCheckTest, AFailedCheckEndsThePassAndRetriesTheRoomsListing)
{
    firstPass();
    advanceSessionClock(601);
    injectFault("sessions.check", GetParam().fault());
    timers().roomsListingIn.storeRelease(0);
    clearRequests();
    application().clear();
    nextPass();

    EXPECT_EQ(requestCount("sessions.check"), 1);
    EXPECT_EQ(requestCount("rooms.list"), 0);
    EXPECT_EQ(timers().backoff, GetParam().backoff);
    EXPECT_EQ(timers().roomsListingIn.loadAcquire(), GetParam().backoff * SyncTimers::RetryTicks);
    EXPECT_EQ(application().calls().contains(QStringLiteral("reconnect")), GetParam().reconnects);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TokenCheckTest,
    ::testing::Values(TokenRow{"Overloaded", [] { return Fault::withStatus(503); }, 2, false},
                      TokenRow{"AnswerCutOff", [] { return Fault::drop(); }, 1, true},
                      TokenRow{"SessionGone", [] { return Fault::withStatus(401); }, 1, true}),
    [](const ::testing::TestParamInfo<TokenRow> &row) { return std::string(row.param.name); });

TEST_F(SyncPassTest, TheLogTailIsPostedAtMostOnceInSixHours)
{
    firstPass();
    injectFault("rooms.show", Fault::withStatus(500).always());
    for (int pass = 0; pass < 2; ++pass) {
        remote().write(QStringLiteral("Files/change %1.txt").arg(pass), "change");
        timers().fullListingIn.storeRelease(0);
        nextPass();
    }
    ASSERT_EQ(postedLogs().size(), 1u);
    // What is posted is the log as written, which holds no secret.
    const std::string posted = postedLogs().front();
    EXPECT_FALSE(posted.empty());
    EXPECT_LE(posted.size(), 102400u);
    EXPECT_TRUE(logText().toStdString().find(posted) != std::string::npos);

    engine().setLastLogUpload(QDateTime::currentDateTimeUtc().addSecs(-6 * 3600 - 1));
    remote().write(QStringLiteral("Files/change.txt"), "change");
    timers().fullListingIn.storeRelease(0);
    nextPass();
    EXPECT_EQ(postedLogs().size(), 2u);
}

TEST_F(SyncPassTest, PassesWithoutReportableErrorsPostNoLog)
{
    firstPass();
    injectFault("rooms.list", Fault::withStatus(503).always());
    nextPass();
    nextPass();
    EXPECT_TRUE(postedLogs().empty());
}

// A room whose answer lacks its service cannot be read: it is left out and
// said once in the log, however often the rooms are asked for, and the
// account's other rooms sync both ways.
TEST_F(SyncPassTest, ARoomThatCannotBeReadIsLeftOutAndTheOthersSync)
{
    control().addRoom(userId(), "Unreadable", "");
    remote().write(QStringLiteral("Files/first.txt"), "first");
    firstPass();
    EXPECT_TRUE(QFileInfo(local().absolute(QStringLiteral("Files/first.txt"))).isFile());

    remote().write(QStringLiteral("Files/second.txt"), "second");
    local().write(QStringLiteral("Files/mine.txt"), "mine");
    reportLocalChanges({{LocalChange::Added, local().absolute(QStringLiteral("Files/mine.txt"))}});
    timers().roomCheckIn.storeRelease(0);
    tick();
    nextPass();
    EXPECT_TRUE(QFileInfo(local().absolute(QStringLiteral("Files/second.txt"))).isFile());
    EXPECT_EQ(serverTree().count("Files/mine.txt"), 1u);
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Unreadable"))));

    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("left out a room that cannot be read")), 1)
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("invalid room parsed")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("could not check refresh status")));
}

// A room already synced that the server then lists in a form the program
// cannot read is neither synced nor taken for a room gone from the server:
// its folder stays as it is through every kind of pass and a restart, while
// the other rooms sync. Readable again, it syncs both ways again.
TEST_F(SyncPassTest, ASyncedRoomThatTurnsUnreadableStaysAsItIsUntilReadableAgain)
{
    const std::string photos = control().addRoom(userId(), "Photos", "files");
    remote().write(QStringLiteral("Photos/kept.txt"), "kept");
    firstPass();
    ASSERT_TRUE(QFileInfo(local().absolute(QStringLiteral("Photos/kept.txt"))).isFile());
    const std::set<std::string> trashBefore = trashSums();

    webservice::RoomFlags flags;
    flags.service = std::string();
    control().setRoomFlags(photos, flags);
    remote().write(QStringLiteral("Photos/while.txt"), "server side");
    local().write(QStringLiteral("Photos/local.txt"), "local side");
    reportLocalChanges(
        {{LocalChange::Added, local().absolute(QStringLiteral("Photos/local.txt"))}});

    const std::vector<std::pair<std::string, std::function<void()>>> passes = {
        {"partial listing", [this] { nextPass(); }},
        {"room check",
         [this] {
             timers().roomCheckIn.storeRelease(0);
             tick();
             nextPass();
         }},
        {"full listing",
         [this] {
             timers().fullListingIn.storeRelease(0);
             nextPass();
         }},
        {"restart",
         [this] {
             restartEngine();
             startEngine();
             nextPass();
         }},
    };
    int round = 0;
    for (const auto &[name, pass] : passes) {
        SCOPED_TRACE(name);
        const QString other = QStringLiteral("Files/other %1.txt").arg(round++);
        remote().write(other, "other");
        pass();
        EXPECT_TRUE(QFileInfo(local().absolute(other)).isFile());
        QFile kept(local().absolute(QStringLiteral("Photos/kept.txt")));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("kept"));
        EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Photos/while.txt"))));
        EXPECT_EQ(serverTree().count("Photos/local.txt"), 0u);
    }
    EXPECT_EQ(trashSums(), trashBefore);
    EXPECT_FALSE(logText().contains(QStringLiteral("localDeleteRoom"))) << logText().toStdString();

    flags.service = std::string(Service);
    control().setRoomFlags(photos, flags);
    nextPass();
    nextPass();
    EXPECT_TRUE(QFileInfo(local().absolute(QStringLiteral("Photos/while.txt"))).isFile());
    EXPECT_EQ(serverTree().count("Photos/local.txt"), 1u);
    EXPECT_TRUE(localEqualsServer());
}

// A room's rights come with every room list: a folder made here waits while
// its room takes no sub-folders, and goes up at the first pass after the
// room takes them, not at the next start.
TEST_F(SyncPassTest, AFolderMadeHereGoesUpOnceItsRoomTakesSubFolders)
{
    webservice::RoomFlags flags;
    flags.supportsSubfolders = false;
    control().setRoomFlags(filesRoomId(), flags);
    firstPass();
    const QString folder = QStringLiteral("Files/New");
    const QString file = QStringLiteral("Files/New/a.txt");
    local().mkdir(folder);
    local().write(file, "made here");
    reportLocalChanges({{LocalChange::Added, local().absolute(folder)},
                        {LocalChange::Added, local().absolute(file)}});
    nextPass();
    ASSERT_EQ(serverTree().count("Files/New/"), 0u);
    const QString waiting = QStringLiteral("will not create folder because parent readonly");
    ASSERT_TRUE(logText().contains(waiting)) << logText().toStdString();

    flags.supportsSubfolders = true;
    control().setRoomFlags(filesRoomId(), flags);
    const qsizetype waitedBefore = logText().count(waiting);
    nextPass();
    EXPECT_EQ(serverTree().count("Files/New/a.txt"), 1u) << logText().toStdString();
    EXPECT_EQ(logText().count(waiting), waitedBefore);
    EXPECT_TRUE(localEqualsServer());
}

// A first sign-in on this computer has no content file yet: that is no
// fault, and the log says so without an error line.
TEST_F(SyncPassTest, AFirstPassWithoutAContentFileLogsNoError)
{
    ASSERT_FALSE(QFileInfo::exists(contentFilePath()));
    remote().write(QStringLiteral("Files/first.txt"), "first");
    firstPass();
    EXPECT_TRUE(localEqualsServer());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("VSyncFiles::VSyncLoadContentFile info: no content "
                                            "file yet")))
        << log.toStdString();
    const QStringList errors =
        log.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral(" error\\b")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

} // namespace
