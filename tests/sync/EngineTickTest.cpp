// The engine run by its tick against the double: the tick's countdowns start
// the listings the way the running program would.
#include "core/model/AccountContent.h"
#include "core/model/Room.h"
#include "tests/support/sync/SyncHarness.h"

namespace {

class EngineTickTest : public SyncHarness
{};

TEST_F(EngineTickTest, TheFirstTickListsInFullLaterPassesListByEvents)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
    startEngine();
    tick();
    EXPECT_TRUE(listedEqualsServer());
    EXPECT_EQ(requestCount("folders.show"), 1);
    // The new room's folder gets its icon during the pass, before the daily
    // service refresh of the same tick.
    EXPECT_EQ(requestCount("services.list"), 2);
    EXPECT_FALSE(engine().firstPassPending());

    remote().write(QStringLiteral("Files/Inbox/b.txt"), "b");
    clearRequests();
    tick(10);
    EXPECT_EQ(requestCounts(), (std::map<std::string, int>{}));
    timers().syncIn.storeRelease(1);
    tick();
    EXPECT_EQ(requestCount("events.list"), 1);
    EXPECT_TRUE(listedEqualsServer());
}

TEST_F(EngineTickTest, TheRoomCheckFindsAChangedRoomAndMakesThePassDue)
{
    startEngine();
    tick();
    ASSERT_TRUE(listedEqualsServer());
    remote().mkdir(QStringLiteral("Files/New"));
    timers().roomCheckIn.storeRelease(1);
    timers().syncIn.storeRelease(SyncTimers::PassTicks);
    tick();
    // The check ran at this tick and the pass it asked for at the same tick.
    EXPECT_TRUE(listedEqualsServer());
    EXPECT_EQ(timers().roomCheckIn.loadAcquire(), SyncTimers::RoomCheckTicks);
}

// A room the server goes on listing in a form that cannot be read is no news:
// once a pass has taken that in, the room checks start no pass for it.
TEST_F(EngineTickTest, ARoomThatStaysUnreadableStartsNoPass)
{
    const std::string photos = control().addRoom(userId(), "Photos", Service);
    remote().write(QStringLiteral("Photos/kept.txt"), "kept");
    startEngine();
    tick();
    webservice::RoomFlags flags;
    flags.service = std::string();
    control().setRoomFlags(photos, flags);
    timers().syncIn.storeRelease(1);
    tick();

    for (int check = 0; check < 2; ++check) {
        timers().roomCheckIn.storeRelease(1);
        timers().syncIn.storeRelease(SyncTimers::PassTicks);
        tick();
        EXPECT_EQ(timers().syncIn.loadAcquire(), SyncTimers::PassTicks - 1) << "check " << check;
    }
}

TEST_F(EngineTickTest, ARoomWhoseOnlyNewsIsADeletedRevisionIsListedOnce)
{
    remote().write(QStringLiteral("Files/a.txt"), "first");
    remote().setContents(QStringLiteral("Files/a.txt"), "second");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    const std::string documentId = remote().find(QStringLiteral("Files/a.txt")).documentId;
    const webservice::Document document = control().document(filesRoomId(), documentId);
    ASSERT_EQ(document.revisions.size(), 2u);
    control().deleteRevision(filesRoomId(), documentId, document.revisions.front().id);

    timers().syncIn.storeRelease(1);
    tick();
    ASSERT_EQ(requestCount("events.list"), 1);
    const RoomPtr listed =
        engine().listedContent()->findRoom(QString::fromStdString(filesRoomId()));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->revision(), control().roomRevision(filesRoomId()));

    // The next room check finds nothing new and starts no pass.
    clearRequests();
    timers().roomCheckIn.storeRelease(1);
    timers().syncIn.storeRelease(SyncTimers::PassTicks);
    tick();
    EXPECT_EQ(requestCount("events.list"), 0);
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(EngineTickTest, TheContentFileSurvivesARestart)
{
    startEngine();
    tick();
    const RoomPtr room = Room::create();
    room->setId(QStringLiteral("r77"));
    room->setName(QStringLiteral("Kept"));
    engine().knownContent().addRoom(room);
    restartEngine();
    startEngine();
    const RoomPtr loaded = engine().knownContent().findRoom(QStringLiteral("r77"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name(), QStringLiteral("Kept"));
}

} // namespace
