// A transfer that fails for a reason that passes (a dropped connection, a
// full disk) is tried again after the back-off of 1, 2, 4 ... minutes, not
// at the next hourly pass or the next unrelated change.
#include "core/fs/FileUtils.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/sync/SyncHarness.h"

#include <cerrno>
#include <memory>

namespace {

using webservice::Fault;

enum class Failure
{
    UploadDropped,
    DownloadDropped,
    DownloadOnFullDisk
};

class TransferRetryTest : public SyncHarness, public ::testing::WithParamInterface<Failure>
{
protected:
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
            disk_ = std::make_shared<FaultyFileUtils>(
                FileUtils::create(nullptr),
                QList<FaultyFileUtils::Fault>{{FaultyFileUtils::Op::HasFreeSpace, "*", ENOSPC}});
            engine().syncQueue().setFileUtils(disk_);
            break;
        }
    }

    void recover()
    {
        control().clearFaults();
        if (disk_)
            disk_->clear();
    }

    void change()
    {
        if (GetParam() == Failure::UploadDropped) {
            local().write(QStringLiteral("Files/a.txt"), "made here");
            reportLocalChanges(
                {{LocalChange::Added, local().absolute(QStringLiteral("Files/a.txt"))}});
        } else {
            remote().write(QStringLiteral("Files/a.txt"), "made elsewhere");
            timers().syncIn.storeRelease(1);
        }
    }

private:
    std::shared_ptr<FaultyFileUtils> disk_;
};

TEST_P(TransferRetryTest, TheItemIsTriedAgainWithinTheBackOff)
{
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

INSTANTIATE_TEST_SUITE_P(Failures, TransferRetryTest,
                         ::testing::Values(Failure::UploadDropped, Failure::DownloadDropped,
                                           Failure::DownloadOnFullDisk),
                         [](const ::testing::TestParamInfo<Failure> &failure) {
                             switch (failure.param) {
                             case Failure::UploadDropped:
                                 return std::string("UploadDropped");
                             case Failure::DownloadDropped:
                                 return std::string("DownloadDropped");
                             case Failure::DownloadOnFullDisk:
                                 return std::string("DownloadOnFullDisk");
                             }
                             return std::string();
                         });

} // namespace
