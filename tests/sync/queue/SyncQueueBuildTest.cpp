/*
 * Builds a SyncQueue over hand-made known, listed and on-disk trees and checks what buildQueue()
 * puts in it: nothing when all three agree, one item per difference in a fixed order of kinds, no
 * duplicate after a second build, and nothing once the engine is stopped. SetUp gives every test
 * one room present on all three sides. Each test then changes one side, through the SyncedTrees
 * helpers or by direct edits, before building. Other tests read back the disk state an item
 * recorded, drop queued uploads one at a time, and ask whether items below a set-aside folder
 * count as set aside.
 */
#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/FakeEngineLink.h"
#include "tests/sync/queue/SyncedTrees.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// A queue on trees set up by hand over a real folder, linked to no engine:
// what the build makes of them needs no server.
class SyncQueueBuildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.setLocalRoot(LocalFile::create());
        // SyncedTrees writes each file at its parent's fullPath() plus a slash and its name, so
        // the root's name carries the absolute test directory for those writes to land inside it.
        engine.localRoot()->setName(engine.absoluteRootPath());
        engine.localRoot()->refresh();
        // An empty account is installed as server content before the next line adds the first room
        // through trees(), which reaches the listed content.
        engine.replaceServerContent(std::make_unique<AccountContent>());
        room = addRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    }

    SyncQueue &queue() { return syncQueue; }
    AccountContent &known() { return engine.knownContent(); }
    AccountContent &listed() { return *engine.listedContent(); }

    using RoomPair = SyncedTrees::Room;

    SyncedTrees trees() { return {known(), listed(), engine.localRoot()}; }
    RoomPair addRoom(const QString &id, const QString &name) { return trees().room(id, name); }
    static FilePtr document(const QString &id, qint64 revision, const QString &name,
                            const QByteArray &content)
    {
        return SyncedTrees::document(id, revision, name, content);
    }
    static LocalFilePtr addLocal(const LocalFilePtr &parent, const QString &name,
                                 const QByteArray &content)
    {
        return SyncedTrees::localFile(parent, name, content);
    }
    // A document on both sides and on disk, as after a pass.
    FilePtr addSynced(const QString &id, const QString &name, const QByteArray &content)
    {
        return trees().file(room, id, name, content).known;
    }

    // Gives item kinds as integers in queue order, so the expected lists in the tests depend on
    // the numbering of the kind enum.
    QList<int> kinds() const
    {
        QList<int> result;
        for (const QueueItem &item : syncQueue.items())
            result.append(static_cast<int>(item.kind));
        return result;
    }

    // Each fixture gets a new directory named by a random UUID, so no two tests share files on
    // disk.
    FakeEngineLink engine{
        TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces))};
    // Declared after engine: members are built in declaration order, and the queue is constructed
    // on the engine.
    SyncQueue syncQueue{engine};
    RoomPair room;
};

TEST_F(SyncQueueBuildTest, NothingToDoGivesAnEmptyQueue)
{
    addSynced(QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    queue().buildQueue();
    EXPECT_TRUE(queue().isEmpty());
}

// Deletions from the server side first, then rooms and folders, then every
// transfer: new downloads before new uploads, then new revisions both ways,
// then copies.
TEST_F(SyncQueueBuildTest, ItemsComeInTheFixedOrderOfKinds)
{
    const FilePtr gone = addSynced(QStringLiteral("d1"), QStringLiteral("gone.txt"), "gone");
    // The file is still known and on disk but gone from the listing, so it was deleted on the
    // server side; the last check expects this known record as the first item.
    room.listed->rootFolder()->removeFile(listed().findFile(QStringLiteral("d1")));
    addSynced(QStringLiteral("d2"), QStringLiteral("changed-there.txt"), "v1");
    // The listed copy moves to revision 2 while the known record keeps revision 1.
    listed().findFile(QStringLiteral("d2"))->setId(2);
    const FilePtr changedHere =
        addSynced(QStringLiteral("d3"), QStringLiteral("changed-here.txt"), "v1");
    // "version two" differs from "v1" in size as well as in bytes; refresh() makes the tree node
    // take in the new state.
    writeFile(changedHere->localFile()->fullPath(), "version two");
    changedHere->localFile()->refresh();
    addSynced(QStringLiteral("d4"), QStringLiteral("source.txt"), "copied");
    const RoomPair other = addRoom(QStringLiteral("r2"), QStringLiteral("Notes"));
    const LocalFilePtr copy = addLocal(other.local, QStringLiteral("source.txt"), "copied");
    // This file has the same name and bytes as d4 but sits in room r2 and carries d4's document id
    // in its alternate stream.
    writeAlternateStream(copy->fullPath(), StreamName::DocumentId, QStringLiteral("d4"));
    // This document is only in the listing: it is neither known nor on disk.
    room.listed->rootFolder()->addFile(document(QStringLiteral("d5"), 5, QStringLiteral("n"), "n"));
    addLocal(room.local, QStringLiteral("fresh.txt"), "fresh");
    const FolderPtr serverFolder = Folder::create();
    serverFolder->setId(QStringLiteral("f1"));
    serverFolder->setName(QStringLiteral("from server"));
    room.listed->rootFolder()->addFolder(serverFolder);
    // The folder is made on disk and then added to the tree by hand, with no server id.
    QDir(room.local->fullPath()).mkdir(QStringLiteral("made here"));
    const LocalFilePtr localFolder = LocalFile::create();
    localFolder->setName(QStringLiteral("made here"));
    room.local->addChild(localFolder);
    const RoomPtr newRoom = Room::create();
    newRoom->setId(QStringLiteral("r3"));
    newRoom->setName(QStringLiteral("Music"));
    // A room that is in the listing but absent from the known content and from disk.
    listed().addRoom(newRoom);

    queue().buildQueue();

    EXPECT_EQ(kinds(), (QList<int>{9, 0, 3, 10, 6, 13, 7, 14, 17}));
    EXPECT_EQ(queue().items().first().file, gone);
}

TEST_F(SyncQueueBuildTest, ItemsOfAnEarlierBuildAreNotReplayed)
{
    room.listed->rootFolder()->addFile(document(QStringLiteral("d1"), 1, QStringLiteral("n"), "n"));
    queue().buildQueue();
    ASSERT_EQ(kinds(), QList<int>{6});
    // The first build left one item; building again over the same unchanged trees must still leave
    // exactly one.
    queue().buildQueue();
    EXPECT_EQ(kinds(), QList<int>{6});
}

TEST_F(SyncQueueBuildTest, StoppedEngineBuildsNothing)
{
    addLocal(room.local, QStringLiteral("fresh.txt"), "fresh");
    engine.stop();
    queue().buildQueue();
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(SyncQueueBuildTest, NewRevisionDownloadRemembersTheFileAsTheBuildSawIt)
{
    const FilePtr file = addSynced(QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    // The listed revision goes from 1 to 2 while the local file stays untouched, so only a
    // download of the new revision is due.
    listed().findFile(QStringLiteral("d1"))->setId(2);
    queue().buildQueue();
    ASSERT_EQ(kinds(), QList<int>{7});
    // seenLocally is taken at build time; it is compared with the tree node's stamp, with a fresh
    // stat of the file, with the 5 bytes of "alpha" and with the known checksum, which is the
    // SHA-1 of "alpha".
    const LocalFileState &seen = queue().items().first().seenLocally;
    EXPECT_EQ(seen.stamp, file->localFile()->stamp());
    EXPECT_TRUE(seen.stamp.sameSizeTimeAndInode(DiskStamp::at(file->localFile()->fullPath())));
    EXPECT_EQ(seen.stamp.size, 5);
    EXPECT_EQ(seen.sha1, file->checksum());
    EXPECT_FALSE(seen.sha1.isEmpty());
}

TEST_F(SyncQueueBuildTest, QueuedUploadsAreFoundAndDroppedOneAtATime)
{
    const LocalFilePtr fresh = addLocal(room.local, QStringLiteral("fresh.txt"), "fresh");
    const FilePtr changed = addSynced(QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    // The longer text changes the size, so the edit shows in the refreshed stamp.
    writeFile(changed->localFile()->fullPath(), "alpha, longer");
    changed->localFile()->refresh();
    queue().buildQueue();
    ASSERT_EQ(kinds(), (QList<int>{13, 14}));
    EXPECT_TRUE(queue().isUploadQueued(fresh));
    EXPECT_TRUE(queue().isUploadQueued(changed->localFile()));
    // Only that file's item goes. Removing it a second time finds nothing and leaves the fresh
    // upload in place.
    queue().removeQueuedUpload(changed->localFile());
    EXPECT_EQ(kinds(), QList<int>{13});
    queue().removeQueuedUpload(changed->localFile());
    EXPECT_EQ(kinds(), QList<int>{13});
}

TEST_F(SyncQueueBuildTest, ItemsBelowASetAsideItemAreSetAside)
{
    QDir(room.local->fullPath()).mkdir(QStringLiteral("aside"));
    const LocalFilePtr aside = LocalFile::create();
    aside->setName(QStringLiteral("aside"));
    room.local->addChild(aside);
    const LocalFilePtr inside = addLocal(aside, QStringLiteral("x.txt"), "x");
    // Only the folder is appended. The file inside counts as set aside through its parent, while
    // the room folder above it does not.
    queue().setAside().append(aside);
    EXPECT_TRUE(queue().isSetAside(aside));
    EXPECT_TRUE(queue().isSetAside(inside));
    EXPECT_FALSE(queue().isSetAside(room.local));
}

} // namespace
