/*
 * Checks that StateSnapshot::save writes a ServiceModel to a file and that restore brings it back
 * into a fresh model field for field. It also checks that a file cut short is refused without
 * touching the model or the file, and that a missing file reads as no snapshot. Each test changes
 * a model only under its lock guard, saves it, then reads it into a new ServiceModel and inspects
 * that model under its own lock.
 */
#include "tools/devserver/StateSnapshot.h"

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tools/webservice/model/ServiceModel.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace webservice;

namespace {
class StateSnapshotTest : public ::testing::Test
{
protected:
    // The directory comes from TestEnvironment::makeDir; the file under it is only written by the
    // tests that call save.
    const QString path = TestEnvironment::makeDir("snapshot") + "/model.json";
};
} // namespace

TEST_F(StateSnapshotTest, ARestoredModelKeepsEveryFieldAndNeverHandsOutAnIdAgain)
{
    ServiceModel saved;
    std::string lastObjectId;
    std::int64_t lastRevisionId = 0;
    {
        // The inner block ends this guard before save is called, so the model is no longer held
        // when it is written.
        const auto guard = saved.lock();
        Account account;
        account.email = "ada@example.com";
        account.adminKey = "admin key";
        const int user = saved.addAccount(account);
        Room &room = saved.addRoom(user, "Photos", "flickr");
        // Both room flags and the folder's flags are set to values the checks after restore test
        // for, so a field that is not carried over makes its check fail.
        room.externalServiceSynchronizing = true;
        room.remotelyOverquota = true;
        Folder folder;
        folder.id = saved.nextObjectId();
        folder.name = "Kept";
        folder.parentId = room.id;
        folder.readonly = true;
        folder.remotelyOverquota = true;
        // Set to false where the other flags are true, so the check also covers a field that must
        // come back false.
        folder.supportsSubfolders = false;
        room.tree.addFolder(folder);
        Document document;
        document.id = saved.nextObjectId();
        document.parentId = room.id;
        DocumentRevision revision;
        revision.id = saved.nextRevisionId();
        revision.filename = "a.txt";
        revision.downloadable = false;
        document.revisions.push_back(revision);
        room.tree.addDocument(document);
        // Handed out to objects that are gone by the time of the save.
        lastObjectId = saved.nextObjectId();
        // These ids belong to no saved object, so only the model's counters can carry them.
        // Restore must resume past them, or it would hand the same id out twice.
        lastRevisionId = saved.nextRevisionId();
    }
    ASSERT_TRUE(StateSnapshot::save(saved, path));
    // Readable and writable by its owner, by nobody else.
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);

    ServiceModel restored;
    ASSERT_EQ(StateSnapshot::restore(restored, path), StateSnapshot::Restored::Done);
    const auto guard = restored.lock();
    const Account *account = restored.accountByAdminKey("admin key");
    ASSERT_NE(account, nullptr);
    const std::vector<Room *> rooms = restored.roomsOf(account->userId);
    ASSERT_EQ(rooms.size(), 1u);
    const Room &room = *rooms.front();
    EXPECT_TRUE(room.externalServiceSynchronizing);
    EXPECT_TRUE(room.remotelyOverquota);
    ASSERT_EQ(room.tree.folders().size(), 1u);
    const Folder &folder = room.tree.folders().front();
    EXPECT_TRUE(folder.readonly);
    EXPECT_TRUE(folder.remotelyOverquota);
    EXPECT_FALSE(folder.supportsSubfolders);
    ASSERT_EQ(room.tree.documents().size(), 1u);
    EXPECT_FALSE(room.tree.documents().front().current().downloadable);
    // Object ids are strings compared as numbers. With "9" as the last and "10" as the next, a
    // string comparison would call "10" the smaller.
    EXPECT_GT(std::stoll(restored.nextObjectId()), std::stoll(lastObjectId));
    EXPECT_GT(restored.nextRevisionId(), lastRevisionId);
}

TEST_F(StateSnapshotTest, ACutFileIsRefusedAndLeftAsItIs)
{
    ServiceModel saved;
    {
        const auto guard = saved.lock();
        Account account;
        account.email = "ada@example.com";
        saved.addAccount(account);
    }
    ASSERT_TRUE(StateSnapshot::save(saved, path));
    const QByteArray whole = readFile(path);
    // Keeps the first half of the bytes: a 200-byte snapshot becomes its first 100.
    const QByteArray cut = whole.left(whole.size() / 2);
    writeFile(path, cut);

    ServiceModel restored;
    // Unreadable is expected here, not NoSnapshot: the file exists but does not parse. The model
    // must stay empty, and the cut file must stay as it is.
    EXPECT_EQ(StateSnapshot::restore(restored, path), StateSnapshot::Restored::Unreadable);
    EXPECT_EQ(restored.accountByEmail("ada@example.com"), nullptr);
    EXPECT_EQ(readFile(path), cut);
}

TEST_F(StateSnapshotTest, NoFileIsNoSnapshot)
{
    ServiceModel model;
    // Nothing has saved to the path in this test, so restore finds no file.
    EXPECT_EQ(StateSnapshot::restore(model, path), StateSnapshot::Restored::NoSnapshot);
}
