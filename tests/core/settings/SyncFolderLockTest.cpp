/*
 * Tests SyncFolderLock, whose claim answers Held, HeldElsewhere or Failed for a folder. A lock
 * belongs to a holder object rather than a process, and to the folder itself, so a link or a
 * trailing slash reaches the same lock. keepOnly gives up the folders not listed, a moved holder
 * keeps its locks, and a lock taken in a child process is freed when that child is killed.
 */
#include "core/settings/SyncFolderLock.h"
#include "tests/core/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using Claim = SyncFolderLock::Claim;

// The folder itself is what is locked: reached by any path, by any holder,
// in this process or another, and free again once its holder lets go of it
// or dies.
TEST(SyncFolderLock, OneHolderPerFolderWhateverPathLeadsToIt)
{
    const QString folder = TestEnvironment::makeDir("base");
    const QString link = TestEnvironment::makeDir("links") + "/base-link";
    ASSERT_TRUE(QFile::link(folder, link));
    const QString other = TestEnvironment::makeDir("other-base");

    SyncFolderLock first;
    ASSERT_EQ(first.claim(folder), Claim::Held);
    EXPECT_EQ(first.claim(link), Claim::Held) << "held already, by another path";
    EXPECT_TRUE(first.holds(link));
    EXPECT_FALSE(first.holds(other));

    SyncFolderLock second;
    // A second holder in the same process is refused, so locks are kept per holder object.
    EXPECT_EQ(second.claim(link), Claim::HeldElsewhere);
    EXPECT_EQ(second.claim(folder + "/"), Claim::HeldElsewhere);
    // Being refused is not a failure: failure() stays empty.
    EXPECT_TRUE(second.failure().isEmpty());
    EXPECT_EQ(second.claim(other), Claim::Held);

    // other was never held by first, so keepOnly leaves first holding nothing and folder free for
    // second.
    first.keepOnly({other});
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second.claim(folder), Claim::Held);
    // A holder moved elsewhere keeps its locks.
    SyncFolderLock moved = std::move(second);
    // Still refused after the move, so the moved-from holder did not let go of folder.
    EXPECT_EQ(first.claim(folder), Claim::HeldElsewhere);
    EXPECT_TRUE(moved.holds(folder));
}

TEST(SyncFolderLock, KeepOnlyGivesUpTheOthers)
{
    const QString a = TestEnvironment::makeDir("a");
    const QString b = TestEnvironment::makeDir("b");
    SyncFolderLock lock;
    ASSERT_EQ(lock.claim(a), Claim::Held);
    ASSERT_EQ(lock.claim(b), Claim::Held);
    // Duplicates and a path that does not exist are tolerated in the list; only a is given up.
    lock.keepOnly({b, b, QStringLiteral("/no/such/folder")});
    EXPECT_FALSE(lock.holds(a));
    EXPECT_TRUE(lock.holds(b));
    SyncFolderLock other;
    EXPECT_EQ(other.claim(a), Claim::Held);
    EXPECT_EQ(other.claim(b), Claim::HeldElsewhere);
}

TEST(SyncFolderLock, AHolderInAnotherProcessKeepsItUntilItDies)
{
    const QString folder = TestEnvironment::makeDir("base");
    ChildProcess holder(
        [&folder] {
            // Static so the lock is not released when the function returns.
            static SyncFolderLock held;
            return QByteArray(held.claim(folder) == Claim::Held ? "held" : "refused");
        },
        true);
    ASSERT_EQ(holder.read(4), QByteArray("held"));
    SyncFolderLock lock;
    EXPECT_EQ(lock.claim(folder), Claim::HeldElsewhere);
    holder.kill();
    // The kill alone frees the lock; nothing in the child released it.
    EXPECT_EQ(lock.claim(folder), Claim::Held);
}

TEST(SyncFolderLock, WhatIsNoFolderCannotBeLocked)
{
    const QString dir = TestEnvironment::makeDir("files");
    QFile file(dir + "/a file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SyncFolderLock lock;
    for (const QString &path : {file.fileName(), dir + "/missing"}) {
        EXPECT_EQ(lock.claim(path), Claim::Failed) << path.toStdString();
        EXPECT_TRUE(lock.failure().contains(path)) << lock.failure().toStdString();
    }
    // Failed claims leave the holder holding nothing.
    EXPECT_TRUE(lock.isEmpty());
}
