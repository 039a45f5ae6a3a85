/*
 * Checks the queue that buffers local file-system changes: changes come out of takeFirst in
 * arrival order, back-to-back modifications of one path fold into one, renames announced with
 * expectRename swallow one matching event each until they expire, and isBusy reports recent disk
 * activity. Tests that depend on time pass a ManualClock's lambda to the queue's constructor and
 * move it by hand. Other tests use a default-built queue, which one test shows follows the real
 * clock. Each test builds its own queue; only the three path constants are shared.
 */
#include "core/monitor/LocalChangeQueue.h"
#include "tests/support/HangLimit.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A clock the test moves by hand.
struct ManualClock
{
    // Held through a shared pointer so that each lambda from clock() reads the same counter that
    // advance() moves, even after the queue has stored its own copy of the lambda.
    std::shared_ptr<qint64> now = std::make_shared<qint64>(1000000);
    LocalChangeQueue::Clock clock() const
    {
        // The capture copies the shared pointer, not the value, so the queue sees every later
        // advance().
        return [now = now] { return *now; };
    }
    void advance(qint64 ms) { *now += ms; }
};

// Calls takeFirst until it returns false and collects the changes in the order they come out; the
// one LocalChange is reused and copied into the list on each append.
QList<LocalChange> drain(LocalChangeQueue &queue)
{
    QList<LocalChange> changes;
    LocalChange change;
    while (queue.takeFirst(change))
        changes.append(change);
    return changes;
}

const QString a = QStringLiteral("/sync/room/a.txt");
const QString b = QStringLiteral("/sync/room/b.txt");
const QString c = QStringLiteral("/sync/room/c.txt");

} // namespace

// Renamed changes differ when only newPath differs, so newPath takes part in equality.
TEST(LocalChange, EqualityLooksAtTypeAndBothPaths)
{
    EXPECT_EQ(LocalChange(LocalChange::Modified, a), LocalChange(LocalChange::Modified, a));
    EXPECT_NE(LocalChange(LocalChange::Modified, a), LocalChange(LocalChange::Added, a));
    EXPECT_NE(LocalChange(LocalChange::Modified, a), LocalChange(LocalChange::Modified, b));
    EXPECT_EQ(LocalChange(LocalChange::Renamed, a, b), LocalChange(LocalChange::Renamed, a, b));
    EXPECT_NE(LocalChange(LocalChange::Renamed, a, b), LocalChange(LocalChange::Renamed, a, c));
}

TEST(LocalChangeQueue, KeepsArrivalOrderOfEveryKind)
{
    LocalChangeQueue queue;
    queue.addCreated(a);
    queue.addModified(a);
    queue.addRenamed(a, b);
    queue.addDeleted(b);

    const QList<LocalChange> expected{
        LocalChange(LocalChange::Added, a), LocalChange(LocalChange::Modified, a),
        LocalChange(LocalChange::Renamed, a, b), LocalChange(LocalChange::Removed, b)};
    const QList<LocalChange> changes = drain(queue);
    ASSERT_EQ(changes.size(), expected.size());
    for (qsizetype i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i], expected[i]) << i;
        // Compares the raw path strings as well as ==, so the queue must hand back exactly the
        // paths it was given.
        EXPECT_EQ(changes[i].path.path(), expected[i].path.path()) << i;
    }
    EXPECT_EQ(changes[2].newPath.path(), b);
}

// Only consecutive modifications of the same path fold: {a, a, a} leaves 1, {a, b, a} leaves 3
// because b sits between the two a's, and {a, a, b, b} leaves 2.
TEST(LocalChangeQueue, FoldsOnlyBackToBackModificationsOfOneItem)
{
    struct Case
    {
        const char *name;
        QStringList modified;
        int queued;
    };
    const Case cases[] = {
        {"same file three times", {a, a, a}, 1},
        {"a then b then a", {a, b, a}, 3},
        {"a a b b", {a, a, b, b}, 2},
    };
    for (const Case &testCase : cases) {
        LocalChangeQueue queue;
        for (const QString &path : testCase.modified)
            queue.addModified(path);
        EXPECT_EQ(drain(queue).size(), testCase.queued) << testCase.name;
    }
}

// The first Modified follows an Added, not a Modified, so it is queued; the second folds into it,
// giving 2.
TEST(LocalChangeQueue, ModificationAfterAnotherKindIsQueued)
{
    LocalChangeQueue queue;
    queue.addCreated(a);
    queue.addModified(a);
    queue.addModified(a);
    EXPECT_EQ(drain(queue).size(), 2);
}

// The 10000 ms wait shows that an announcement still matches well inside its lifetime. The match
// uses the announcement up, so the second identical rename is queued.
TEST(LocalChangeQueue, AnnouncedRenameIsSwallowedOnce)
{
    ManualClock time;
    LocalChangeQueue queue(time.clock());
    queue.expectRename(a, b);
    time.advance(10000);

    queue.addRenamed(a, b);
    LocalChange out;
    EXPECT_FALSE(queue.takeFirst(out));
    EXPECT_FALSE(queue.isBusy()) << "a swallowed rename must not count as disk activity";

    queue.addRenamed(a, b);
    ASSERT_TRUE(queue.takeFirst(out));
    EXPECT_EQ(out, LocalChange(LocalChange::Renamed, a, b));
}

// Neither a→c nor the reversed b→a matches the a→b announcement, so both are queued and the
// announcement is still there to swallow a later a→b.
TEST(LocalChangeQueue, OnlyTheExactAnnouncedRenameMatches)
{
    LocalChangeQueue queue;
    queue.expectRename(a, b);
    queue.addRenamed(a, c);
    queue.addRenamed(b, a);
    EXPECT_EQ(drain(queue).size(), 2);
    queue.addRenamed(a, b);
    EXPECT_TRUE(drain(queue).isEmpty()) << "the announcement is still there";
}

// Announcements are counted, not merged: two swallow the first two of three identical renames, so
// one is queued.
TEST(LocalChangeQueue, TwoIdenticalAnnouncementsSwallowTwoEvents)
{
    LocalChangeQueue queue;
    queue.expectRename(a, b);
    queue.expectRename(a, b);
    queue.addRenamed(a, b);
    queue.addRenamed(a, b);
    queue.addRenamed(a, b);
    EXPECT_EQ(drain(queue).size(), 1);
}

// dropLastExpected removes the newest announcement (b→c), so b→c is queued and a→b is still
// swallowed.
TEST(LocalChangeQueue, DropLastExpectedWithdrawsTheLatestAnnouncement)
{
    LocalChangeQueue queue;
    queue.expectRename(a, b);
    queue.expectRename(b, c);
    queue.dropLastExpected();

    queue.addRenamed(b, c);
    queue.addRenamed(a, b);
    const QList<LocalChange> changes = drain(queue);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0], LocalChange(LocalChange::Renamed, b, c));
}

// Dropping from an empty table does nothing, and dropping again after the only announcement is
// gone does nothing either, so the rename is queued.
TEST(LocalChangeQueue, DropLastExpectedOnEmptyTableIsHarmless)
{
    LocalChangeQueue queue;
    queue.dropLastExpected();
    queue.expectRename(a, b);
    queue.dropLastExpected();
    queue.dropLastExpected();
    queue.addRenamed(a, b);
    EXPECT_EQ(drain(queue).size(), 1);
}

TEST(LocalChangeQueue, AnnouncementExpiresAfterAMinute)
{
    ManualClock time;
    LocalChangeQueue queue(time.clock());
    queue.expectRename(a, b);
    // One millisecond before the lifetime ends the announcement still swallows the rename; a fresh
    // one aged exactly the lifetime no longer does.
    time.advance(LocalChangeQueue::ExpectedRenameLifetimeMs - 1);
    queue.addRenamed(a, b);
    EXPECT_TRUE(drain(queue).isEmpty());

    queue.expectRename(a, b);
    time.advance(LocalChangeQueue::ExpectedRenameLifetimeMs);
    queue.addRenamed(a, b);
    EXPECT_EQ(drain(queue).size(), 1) << "a stale announcement must not swallow the user's rename";
}

// Busy while a change waits in the queue or until 3000 ms have passed since the last recorded
// event: 2999 ms after it the queue is busy, at 3000 it is not.
TEST(LocalChangeQueue, BusyUntilThreeQuietSecondsAndEmpty)
{
    ManualClock time;
    LocalChangeQueue queue(time.clock());
    EXPECT_FALSE(queue.isBusy()) << "nothing recorded yet";

    queue.addCreated(a);
    EXPECT_TRUE(queue.isBusy());
    time.advance(5000);
    EXPECT_TRUE(queue.isBusy()) << "a change still waits in the queue";

    LocalChange out;
    ASSERT_TRUE(queue.takeFirst(out));
    // The queue is empty and 5000 ms have passed since the Added, so the queue is no longer busy.
    EXPECT_FALSE(queue.isBusy());

    queue.addModified(a);
    ASSERT_TRUE(queue.takeFirst(out));
    time.advance(2999);
    EXPECT_TRUE(queue.isBusy());
    // This event comes 2999 ms after the previous one and restarts the count, so only 2999 + 1 ms
    // later does busy end.
    queue.addModified(b);
    ASSERT_TRUE(queue.takeFirst(out));
    time.advance(2999);
    EXPECT_TRUE(queue.isBusy()) << "the last event restarted the quiet time";
    time.advance(1);
    EXPECT_FALSE(queue.isBusy());
}

// The second Modified is folded away, yet it restarts the quiet time: 2500 ms after it, the queue
// is busy, although 5000 ms have passed since the first event.
TEST(LocalChangeQueue, FoldedModificationStillRestartsTheQuietTime)
{
    ManualClock time;
    LocalChangeQueue queue(time.clock());
    queue.addModified(a);
    time.advance(2500);
    queue.addModified(a);
    LocalChange out;
    ASSERT_TRUE(queue.takeFirst(out));
    EXPECT_FALSE(queue.takeFirst(out));
    time.advance(2500);
    EXPECT_TRUE(queue.isBusy());
}

TEST(LocalChangeQueue, QuietTimeFollowsTheRealMonotonicClock)
{
    LocalChangeQueue queue;
    queue.addDeleted(a);
    LocalChange out;
    ASSERT_TRUE(queue.takeFirst(out));
    EXPECT_TRUE(queue.isBusy());
    // A default-built queue reads the real clock; qWaitFor polls until busy ends or HangLimitMs
    // runs out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !queue.isBusy(); }, HangLimitMs));
}

// An empty queue returns false and leaves the caller's LocalChange as it was.
TEST(LocalChangeQueue, TakeFirstOnEmptyQueueLeavesOutUnchanged)
{
    LocalChangeQueue queue;
    LocalChange out(LocalChange::Renamed, a, b);
    EXPECT_FALSE(queue.takeFirst(out));
    EXPECT_EQ(out, LocalChange(LocalChange::Renamed, a, b));
}
