// The one-second tick and its countdowns, driven tick by tick.
#include "sync/engine/SyncTimers.h"
#include "tests/support/HangLimit.h"
#include "tests/sync/EngineTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs a RecordingEngine against a clock the test sets. Its ticks append the names of the work
// they start to engine.work, so each test can count ticks exactly and compare what each one
// started.
class SyncSchedulerTest : public ::testing::Test
{
protected:
    SyncSchedulerTest()
    {
        // The clock reads the member through this, so a test moves time by adding to nowMs, as the
        // settling test does with QuietMs.
        engine.setLocalClock([this] { return nowMs; });
        // As after the start's first rooms listing.
        engine.timers().roomsListingIn.storeRelease(SyncTimers::DailyTicks);
    }

    // Returns, in order, only what these count ticks started; a count of 0 returns an empty list.
    QStringList ticks(int count)
    {
        // Clearing first keeps out what startSync or earlier ticks recorded.
        engine.work.clear();
        for (int i = 0; i < count; ++i)
            engine.tick();
        return engine.work;
    }

    OfflineAccount account;
    RecordingEngine engine{&account.logger, account.account.get(), account.conf.get(),
                           account.application.get(), account.connection.get()};
    qint64 nowMs = 100000;
};

// After 32 the doubling would give 64, so the expected list shows the cap at 60. At that cap
// retryDelay is expected to be 3600, and after the reset roomCheckDelay is 120, the room check's
// plain interval.
TEST(SyncTimersTest, BackoffDoublesUpToSixtyAndResets)
{
    SyncTimers timers;
    QList<int> seen;
    for (int i = 0; i < 8; ++i) {
        seen.append(timers.backoff);
        timers.raiseBackoff();
    }
    EXPECT_EQ(seen, (QList<int>{1, 2, 4, 8, 16, 32, 60, 60}));
    EXPECT_EQ(timers.retryDelay(), 3600);
    timers.resetBackoff();
    EXPECT_EQ(timers.roomCheckDelay(), 120);
}

// One tick into fresh timers: syncIn is 3599, rescanIn and fullListingIn 14399, roomCheckIn 119,
// and roomsListingIn -1, so it started at 0. servicesIn, set to 2, is not due at 1 and is due at
// 0.
TEST(SyncTimersTest, TickCountsEveryCountdownDown)
{
    SyncTimers timers;
    timers.servicesIn.storeRelease(2);
    timers.tick();
    EXPECT_FALSE(SyncTimers::due(timers.servicesIn));
    EXPECT_EQ(timers.syncIn.loadAcquire(), 3599);
    EXPECT_EQ(timers.rescanIn.loadAcquire(), 14399);
    EXPECT_EQ(timers.fullListingIn.loadAcquire(), 14399);
    EXPECT_EQ(timers.roomCheckIn.loadAcquire(), 119);
    EXPECT_EQ(timers.roomsListingIn.loadAcquire(), -1);
    timers.tick();
    EXPECT_TRUE(SyncTimers::due(timers.servicesIn));
}

// The tick counts add up to 1 + 58 + 1, so the 60th tick after the start records a further pass.
TEST_F(SyncSchedulerTest, FirstTickPassesAndRefreshesServicesThenRoomsListingAtSixty)
{
    engine.startSync();
    // Loading built the local tree and started the monitor: no rescan yet.
    EXPECT_EQ(engine.work, QStringList{"monitor"});
    EXPECT_TRUE(engine.localRoot());
    EXPECT_EQ(ticks(1), (QStringList{"pass", "services"}));
    // The recording pass leaves the rooms countdown as the start set it.
    EXPECT_EQ(ticks(58), QStringList());
    EXPECT_EQ(ticks(1), QStringList{"pass"});
}

// With services pushed a day away, only the room check shows: the first tick, 118 silent ones and
// one more make 120. With backoff 4 the countdown reloads to 480, so 479 silent ticks come before
// the next check.
TEST_F(SyncSchedulerTest, RoomCheckRunsEveryHundredTwentyTicksTimesBackoff)
{
    engine.timers().servicesIn.storeRelease(SyncTimers::DailyTicks);
    engine.tick(); // the first rescan and pass
    EXPECT_EQ(ticks(118), QStringList());
    EXPECT_EQ(ticks(1), (QStringList{"roomCheck", "forwards"}));
    engine.timers().backoff = 4;
    // A countdown of 1 makes the next tick run the check now and reload it with the new backoff.
    engine.timers().roomCheckIn.storeRelease(1);
    EXPECT_EQ(ticks(1), (QStringList{"roomCheck", "forwards"}));
    EXPECT_EQ(ticks(479), QStringList());
    EXPECT_EQ(ticks(1), (QStringList{"roomCheck", "forwards"}));
}

TEST_F(SyncSchedulerTest, LocalChangesStillSettlingHoldEverythingButTheRoomCheck)
{
    engine.tick();
    engine.localChanges().addModified(account.root + QStringLiteral("/a.txt"));
    engine.timers().syncIn.storeRelease(0);
    engine.timers().servicesIn.storeRelease(0);
    engine.timers().rescanIn.storeRelease(0);
    engine.timers().roomCheckIn.storeRelease(0);
    // Five ticks with every countdown at zero run the room check only once, since running it
    // reloads its countdown.
    EXPECT_EQ(ticks(5), (QStringList{"roomCheck", "forwards"}));
    LocalChange change;
    ASSERT_TRUE(engine.localChanges().takeFirst(change));
    // Taking the change does not end the hold: nothing runs until QuietMs have passed on the clock
    // since the change was added.
    nowMs += LocalChangeQueue::QuietMs - 1;
    EXPECT_EQ(ticks(1), QStringList());
    nowMs += 1;
    EXPECT_EQ(ticks(1), (QStringList{"rescan", "pass", "services"}));
}

// Two requests made before a tick restart the monitor once, and the same tick follows with a
// rescan and a pass; the pending flag is then clear and the next tick starts nothing.
TEST_F(SyncSchedulerTest, MonitorFailuresBeforeATickRestartOnceAndRescan)
{
    engine.timers().servicesIn.storeRelease(SyncTimers::DailyTicks);
    engine.tick();
    engine.requestMonitorRestart();
    engine.requestMonitorRestart();
    EXPECT_EQ(ticks(1), (QStringList{"monitor", "rescan", "pass"}));
    EXPECT_FALSE(engine.monitorRestartPending());
    EXPECT_EQ(ticks(1), QStringList());
}

// After abortSync the pending restart still runs on the first tick, and neither that tick nor the
// two after it start anything more.
TEST_F(SyncSchedulerTest, StopRequestedEndsTheTickAfterTheMonitor)
{
    engine.requestMonitorRestart();
    engine.abortSync();
    EXPECT_EQ(ticks(3), QStringList{"monitor"});
}

// Uses the real engine, not the recording one; qWaitFor spins the event loop until the monitor has
// asked for a restart, or fails after HangLimitMs.
TEST_F(SyncSchedulerTest, RealMonitorReportsALostRootAsARestartAndRescan)
{
    VSyncFiles real(&account.logger, account.account.get(), account.conf.get(),
                    account.application.get(), account.connection.get());
    real.timers().roomsListingIn.storeRelease(SyncTimers::DailyTicks);
    real.timers().servicesIn.storeRelease(SyncTimers::DailyTicks);
    // The requested restart makes the tick start the monitor, so the root is being watched when it
    // is removed.
    real.requestMonitorRestart();
    real.tick();
    ASSERT_TRUE(QDir(account.root).removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return real.monitorRestartPending(); }, HangLimitMs));
}

} // namespace
