// A rename or a move that the service refuses (it answers 503) was not
// carried out: its intent settles on that answer. When another device later
// makes the same change and the user undoes it here, the other device's
// change stands; it is not taken for ours and reverted.
#include "core/model/CreatedAheadRecord.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/sync/SyncHarness.h"

#include <QFile>

namespace {

using webservice::Fault;

struct RefusedChange
{
    const char *name;
    const char *route;      // the request the service refuses
    const char *item;       // what the user changes
    const char *changed;    // where the change takes it
    const char *moveTo;     // a move's destination, or nullptr for a rename
    const char *renameTo;   // a rename's new name
    const char *itemInside; // a file that goes along, or nullptr
    bool folder = false;
};

// A path as serverTree() lists it.
std::string listed(const char *path, bool folder)
{
    return std::string(path) + (folder ? "/" : "");
}

void PrintTo(const RefusedChange &row, std::ostream *out)
{
    *out << row.name;
}

// Synced: Files/b.txt, Files/Archive/ and Files/Docs/x.txt.
class RefusedBase : public SyncHarness
{
protected:
    void SetUp() override
    {
        SyncHarness::SetUp();
        remote().mkdir(QStringLiteral("Files/Archive"));
        remote().write(QStringLiteral("Files/b.txt"), "beta");
        remote().mkdir(QStringLiteral("Files/Docs"));
        remote().write(QStringLiteral("Files/Docs/x.txt"), "inside");
        startEngine();
        tick();
        ASSERT_TRUE(localEqualsServer());
    }

    void nextPass()
    {
        engine().rescanLocalTree();
        timers().syncIn.storeRelease(1);
        tick();
    }
};

class RefusedRequestTest : public RefusedBase, public ::testing::WithParamInterface<RefusedChange>
{
protected:
    static void change(SyncModifier &side)
    {
        const RefusedChange &row = GetParam();
        if (row.moveTo)
            side.move(QLatin1String(row.item), QLatin1String(row.moveTo));
        else
            side.rename(QLatin1String(row.item), QLatin1String(row.renameTo));
    }

    // The user's change back, from where the change took the item.
    void undoHere()
    {
        const RefusedChange &row = GetParam();
        const QString item = QLatin1String(row.item);
        if (row.moveTo)
            local().move(QLatin1String(row.changed), VPath::dirName(item));
        else
            local().rename(QLatin1String(row.changed), VPath::fileName(item));
    }

    // The user's change, refused by the service.
    void refusedChange()
    {
        injectFault(GetParam().route, Fault::withStatus(503).always());
        change(local());
        clearRequests();
        nextPass();
        ASSERT_GE(requestCount(GetParam().route), 1);
        control().clearFaults();
        ASSERT_FALSE(serverTree().count(listed(GetParam().changed, GetParam().folder)))
            << "the change was refused";
    }

    // Another device makes the same change, the user undoes it.
    void changeThereAndUndoHere()
    {
        change(remote());
        undoHere();
    }

    // The other device's change comes down.
    void expectTheOtherDevicesChangeStands()
    {
        const RefusedChange &row = GetParam();
        const auto server = serverTree();
        EXPECT_TRUE(server.count(listed(row.changed, row.folder)))
            << "the other device's change undone";
        EXPECT_FALSE(server.count(listed(row.item, row.folder)));
        if (row.itemInside) {
            EXPECT_TRUE(server.count(row.itemInside));
        }
        EXPECT_TRUE(localEqualsServer());
        EXPECT_TRUE(knownEqualsServer());
    }
};

TEST_P(RefusedRequestTest, AnotherDevicesSameChangeIsNotTakenForTheRefusedOne)
{
    refusedChange();
    changeThereAndUndoHere();
    nextPass();
    expectTheOtherDevicesChangeStands();
}

// The same while the program is stopped.
TEST_P(RefusedRequestTest, AnotherDevicesSameChangeIsNotTakenForTheRefusedOneAfterARestart)
{
    refusedChange();
    restartEngine();
    changeThereAndUndoHere();
    startEngine();
    tick();
    expectTheOtherDevicesChangeStands();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedRequestTest,
    ::testing::Values(RefusedChange{"FileMove", "documents.move_to_folder", "Files/b.txt",
                                    "Files/Archive/b.txt", "Files/Archive", nullptr, nullptr},
                      RefusedChange{"FileRename", "document_revisions.update", "Files/b.txt",
                                    "Files/c.txt", nullptr, "c.txt", nullptr},
                      RefusedChange{"FolderMove", "folders.move_to_folder", "Files/Docs",
                                    "Files/Archive/Docs", "Files/Archive", nullptr,
                                    "Files/Archive/Docs/x.txt", true},
                      RefusedChange{"FolderRename", "folders.update", "Files/Docs", "Files/Papers",
                                    nullptr, "Papers", "Files/Papers/x.txt", true}),
    [](const ::testing::TestParamInfo<RefusedChange> &row) { return row.param.name; });

// A kill right after the refusal, before the run's end rewrites the record:
// the intent is closed on the disk, and the next start does not take the
// other device's same move for it.
class RefusedIntentTest : public RefusedBase
{};

TEST_F(RefusedIntentTest, ARefusalIsOnTheDiskBeforeTheRunEnds)
{
    const QString record = CreatedAheadRecord::pathBeside(contentFilePath());
    AheadCompletions &completions = engine().syncQueue().aheadCompletions();
    const std::string documentId = remote().find(QStringLiteral("Files/b.txt")).documentId;
    const std::string archiveId = remote().find(QStringLiteral("Files/Archive")).folderId;
    const std::optional<QString> token = completions.intendMove(
        CreatedAheadEntry::Request::Move, false, QString::fromStdString(documentId),
        local().absolute(QStringLiteral("Files/Archive/b.txt")), QString::fromStdString(archiveId),
        ParentType::Folder);
    ASSERT_TRUE(token.has_value());
    completions.failed(*token, VStatus(VStatus::ServerOverload, QString()));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray killedWith = file.readAll();
    file.close();

    // What a kill leaves: the record as the refusal left it.
    restartEngine();
    ASSERT_TRUE(CreatedAheadRecord::rewrite(record, CreatedAheadRecord::parse(killedWith)));
    remote().move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
    startEngine();
    tick();
    const auto server = serverTree();
    EXPECT_TRUE(server.count("Files/Archive/b.txt")) << "the other device's move undone";
    EXPECT_FALSE(server.count("Files/b.txt"));
    EXPECT_TRUE(localEqualsServer());
    EXPECT_FALSE(QFile::exists(record));
}

} // namespace
