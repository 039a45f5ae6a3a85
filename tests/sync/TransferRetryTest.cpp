// A transfer that fails for a reason that passes (a dropped connection, a
// full disk) is tried again after the back-off of 1, 2, 4 ... minutes, not
// at the next hourly pass or the next unrelated change; so is a server
// change that files wait for: a new folder, a copy, a move.
#include "core/fs/FileUtils.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/sync/SyncHarness.h"

#include <cerrno>
#include <memory>

namespace {

using webservice::Fault;

// Each value names the call that fail() breaks and, through change(), the change that needs that
// call.
enum class Failure
{
    UploadDropped,
    DownloadDropped,
    DownloadOnFullDisk,
    FolderCreationDropped,
    // A refusal that a later try may not meet again: the folder is not
    // tried soon for itself, but its files wait for it and are.
    FolderCreationRefused,
    ServerCopyDropped,
    ServerMoveDropped
};

// Runs the test once per Failure; fail(), change() and recover() all switch on the same parameter.
class TransferRetryTest : public SyncHarness, public ::testing::WithParamInterface<Failure>
{
protected:
    // Every server fault is made with always(), so it meets each retry, not only the first, and
    // lasts until recover().
    void fail()
    {
        switch (GetParam()) {
        case Failure::UploadDropped:
            injectFault("uploads.new", Fault::drop().always());
            break;
        case Failure::DownloadDropped:
            injectFault("document_revisions.download", Fault::drop().always());
            break;
        case Failure::DownloadOnFullDisk:
            // Wraps the real file utilities so that HasFreeSpace fails with ENOSPC for any path
            // ("*"). disk_ keeps the wrapper so recover() can lift the fault.
            disk_ = std::make_shared<FaultyFileUtils>(
                FileUtils::create(nullptr),
                QList<FaultyFileUtils::Fault>{{FaultyFileUtils::Op::HasFreeSpace, "*", ENOSPC}});
            engine().syncQueue().setFileUtils(disk_);
            break;
        case Failure::FolderCreationDropped:
            injectFault("folders.create", Fault::drop().always());
            break;
        case Failure::FolderCreationRefused:
            injectFault("folders.create", Fault::refusal("QuotaExceeded").always());
            break;
        case Failure::ServerCopyDropped:
            injectFault("documents.copy_to_folder", Fault::drop().always());
            break;
        case Failure::ServerMoveDropped:
            injectFault("documents.move_to_folder", Fault::drop().always());
            break;
        }
    }

    // disk_ is null unless the row is DownloadOnFullDisk, hence the check.
    void recover()
    {
        control().clearFaults();
        if (disk_)
            disk_->clear();
    }

    // Local changes go straight to the intake. A server change needs a pass to be seen, and a copy
    // or move on disk needs a rescan, since no reports are made for it.
    void change()
    {
        switch (GetParam()) {
        case Failure::UploadDropped:
            local().write(QStringLiteral("Files/a.txt"), "made here");
            reportLocalChanges(
                {{LocalChange::Added, local().absolute(QStringLiteral("Files/a.txt"))}});
            break;
        case Failure::DownloadDropped:
        case Failure::DownloadOnFullDisk:
            remote().write(QStringLiteral("Files/a.txt"), "made elsewhere");
            // A countdown of 1 makes the test's next tick start the pass that lists the new server
            // file.
            timers().syncIn.storeRelease(1);
            break;
        case Failure::FolderCreationDropped:
        case Failure::FolderCreationRefused:
            local().mkdir(QStringLiteral("Files/New"));
            local().write(QStringLiteral("Files/New/a.txt"), "made here");
            reportLocalChanges(
                {{LocalChange::Added, local().absolute(QStringLiteral("Files/New"))},
                 {LocalChange::Added, local().absolute(QStringLiteral("Files/New/a.txt"))}});
            break;
        case Failure::ServerCopyDropped:
            local().copy(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive/b.txt"),
                         true);
            rescanForNextPass();
            break;
        case Failure::ServerMoveDropped:
            local().move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
            rescanForNextPass();
            break;
        }
    }

    // The rescan finds the copy or move on disk, and syncIn at 1 makes the next tick pass over it.
    void rescanForNextPass()
    {
        engine().rescanLocalTree();
        timers().syncIn.storeRelease(1);
    }

private:
    // Fault-injecting file utilities, installed only for the full-disk row.
    std::shared_ptr<FaultyFileUtils> disk_;
};

// Traced: the first failed pass sets syncIn to 60. Sixty ticks later the retry fails and it
// becomes 120. After recover(), 119 ticks run no pass, and the 120th succeeds, putting syncIn back
// to PassTicks and transferBackoff back to 1.
TEST_P(TransferRetryTest, TheItemIsTriedAgainWithinTheBackOff)
{
    // The Archive folder and b.txt are what the copy and move rows work on.
    remote().mkdir(QStringLiteral("Files/Archive"));
    remote().write(QStringLiteral("Files/b.txt"), "beta");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    // Only the pass countdown runs in these minutes.
    timers().roomsListingIn.storeRelease(SyncTimers::DailyTicks);
    timers().roomCheckIn.storeRelease(SyncTimers::DailyTicks);

    fail();
    change();
    tick();
    EXPECT_FALSE(localEqualsServer());
    EXPECT_EQ(timers().syncIn.loadAcquire(), 60) << "one minute after the first failure";

    tick(60);
    EXPECT_FALSE(localEqualsServer());
    EXPECT_EQ(timers().syncIn.loadAcquire(), 120) << "two minutes after the second";

    recover();
    tick(119);
    EXPECT_FALSE(localEqualsServer()) << "no pass before the back-off ends";
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(timers().syncIn.loadAcquire(), SyncTimers::PassTicks) << "the hour again";
    EXPECT_EQ(timers().transferBackoff, 1);
}

// The generator gives each instance a readable name. The switch returns one for each enumerator,
// so no listed value reaches the last return.
INSTANTIATE_TEST_SUITE_P(Failures, TransferRetryTest,
                         ::testing::Values(Failure::UploadDropped, Failure::DownloadDropped,
                                           Failure::DownloadOnFullDisk,
                                           Failure::FolderCreationDropped,
                                           Failure::FolderCreationRefused,
                                           Failure::ServerCopyDropped, Failure::ServerMoveDropped),
                         [](const ::testing::TestParamInfo<Failure> &failure) {
                             switch (failure.param) {
                             case Failure::UploadDropped:
                                 return std::string("UploadDropped");
                             case Failure::DownloadDropped:
                                 return std::string("DownloadDropped");
                             case Failure::DownloadOnFullDisk:
                                 return std::string("DownloadOnFullDisk");
                             case Failure::FolderCreationDropped:
                                 return std::string("FolderCreationDropped");
                             case Failure::FolderCreationRefused:
                                 return std::string("FolderCreationRefused");
                             case Failure::ServerCopyDropped:
                                 return std::string("ServerCopyDropped");
                             case Failure::ServerMoveDropped:
                                 return std::string("ServerMoveDropped");
                             }
                             return std::string();
                         });

} // namespace
