// New files of the server are fetched a few at once, while what the user,
// the known content and the content file see happens one file after the
// other, in queue order, as with one transfer at a time.
#include "core/fs/StagedDownloadFile.h"
#include "core/model/AccountContent.h"
#include "core/settings/Conf.h"
#include "sync/engine/ISyncApplication.h"
#include "sync/queue/FetchWorkers.h"
#include "tests/support/HangLimit.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

// Where this program's data syncs run: every fdatasync of the test program
// comes here and goes on to the kernel, unless a test asked for a failed
// write-back of a file, which the kernel reports to the next sync alone.
namespace data_syncs {
std::atomic<std::thread::id> engineThread;
std::atomic<int> elsewhere{0};
std::mutex failingLock;
// Part of the path of the file whose next sync fails with EIO; empty: none.
std::string failingOnce;

bool takeFailure(int fd)
{
    const std::lock_guard lock(failingLock);
    if (failingOnce.empty())
        return false;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length <= 0 || std::string(path, size_t(length)).find(failingOnce) == std::string::npos)
        return false;
    failingOnce.clear();
    return true;
}
} // namespace data_syncs

extern "C" int fdatasync(int fd)
{
    if (std::this_thread::get_id() != data_syncs::engineThread.load())
        ++data_syncs::elsewhere;
    if (data_syncs::takeFailure(fd)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

using webservice::Fault;

constexpr const char *DownloadRoute = "document_revisions.download";

class ParallelDownloadTest : public SyncHarness
{
protected:
    void serverFiles(const QString &folder, int count)
    {
        remote().mkdir(folder);
        for (int i = 0; i < count; ++i) {
            remote().write(QStringLiteral("%1/f%2.txt").arg(folder).arg(i),
                           QByteArray("content of ") + QByteArray::number(i));
        }
    }

    // What the path of the download of the file's current content holds.
    std::string downloadPathOf(const QString &path)
    {
        const ServerModifier::Place place = remote().find(path);
        const webservice::Document document = control().document(place.roomId, place.documentId);
        return "document_revisions/" + std::to_string(document.current().id) + "/download";
    }

    QByteArray readLocal(const QString &path)
    {
        QFile file(local().absolute(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int localFileCount(const QString &folder)
    {
        int count = 0;
        for (QDirIterator it(local().absolute(folder), QDir::Files | QDir::Hidden); it.hasNext();
             it.next())
            ++count;
        return count;
    }

    static bool stagingLeftUnder(const QString &root)
    {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (StagedDownloadFile::isStagingName(it.fileName()))
                return true;
        }
        return false;
    }

    // The download progress of the tray only moves forward and never
    // passes its total.
    ::testing::AssertionResult downloadProgressOnlyRises()
    {
        static const QRegularExpression line(
            QStringLiteral("^progress (\\d+)/(\\d+) kind (\\d+)$"));
        QMap<qint64, qint64> last; // by total
        for (const QString &call : application().calls()) {
            const QRegularExpressionMatch match = line.match(call);
            if (!match.hasMatch() || match.captured(3).toInt() != ISyncApplication::Downloading)
                continue;
            const qint64 done = match.captured(1).toLongLong();
            const qint64 total = match.captured(2).toLongLong();
            if (done > total || done < last.value(total, 0))
                return ::testing::AssertionFailure() << call.toStdString();
            last[total] = done;
        }
        if (last.isEmpty())
            return ::testing::AssertionFailure() << "no download progress";
        return ::testing::AssertionSuccess();
    }
};

// Every case runs with one transfer at a time and with several: the outcome
// must be the same.
class ParallelDownloadWidthTest : public ParallelDownloadTest,
                                  public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ParallelDownloadTest::SetUp();
        conf().setParallelTransfers(GetParam());
    }
};

TEST_P(ParallelDownloadWidthTest, ManyNewFilesBothWaysEndAsOnTheServer)
{
    serverFiles(QStringLiteral("Files/down"), 40);
    remote().write(QStringLiteral("Files/top.txt"), "top");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    serverFiles(QStringLiteral("Files/more"), 25);
    local().mkdir(QStringLiteral("Files/up"));
    QList<LocalChange> changes{{LocalChange::Added, local().absolute(QStringLiteral("Files/up"))}};
    for (int i = 0; i < 15; ++i) {
        const QString path = QStringLiteral("Files/up/u%1.txt").arg(i);
        local().write(path, QByteArray("made here ") + QByteArray::number(i));
        changes.append({LocalChange::Added, local().absolute(path)});
    }
    reportLocalChanges(changes);
    application().clear();
    timers().syncIn.storeRelease(1);
    tick();
    timers().syncIn.storeRelease(1);
    tick();

    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_TRUE(downloadProgressOnlyRises());
    EXPECT_FALSE(engine().errorsReported());
    EXPECT_FALSE(stagingLeftUnder(rootPath()));
    EXPECT_EQ(serverDocumentCount(), 40 + 1 + 25 + 15);
}

// The directory monitor watches while many files come down: the staging
// files that the downloads create, fill, sync and rename are the sync's own
// making, and no change is queued for any of them. A file the user writes
// after the pass is queued: once it is settled, so is everything the
// monitor saw of the pass.
TEST_P(ParallelDownloadWidthTest, TheMonitorQueuesNoChangeForTheStagingFiles)
{
    serverFiles(QStringLiteral("Files/down"), 40);
    startEngine(Watch::Disk);
    tick();
    ASSERT_TRUE(localEqualsServer());
    ASSERT_FALSE(engine().firstPassPending());

    const QString later = QStringLiteral("Files/written later.txt");
    local().write(later, "the user's");
    const auto laterIsSettled = [&] {
        const QList<LocalChange> changes = engine().settledChanges();
        return std::any_of(changes.cbegin(), changes.cend(), [&](const LocalChange &change) {
            return change.path.absolutePath() == local().absolute(later);
        });
    };
    ASSERT_TRUE(QTest::qWaitFor(laterIsSettled, 20000));

    QStringList staging;
    for (const LocalChange &change : engine().settledChanges()) {
        for (const QString &path : {change.path.absolutePath(), change.newPath.absolutePath()}) {
            if (StagedDownloadFile::isStagingName(QFileInfo(path).fileName()))
                staging.append(path);
        }
    }
    EXPECT_TRUE(staging.isEmpty())
        << staging.size() << " of " << engine().settledChanges().size() << " changes:\n"
        << staging.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(stagingLeftUnder(rootPath()));
}

// A new file whose place an earlier operation of the same pass frees, and
// two new files whose names differ in case only: each waits for what comes
// before it, as one at a time.
TEST_P(ParallelDownloadWidthTest, ADownloadWaitsForWhatTouchesItsPlace)
{
    remote().write(QStringLiteral("Files/a.txt"), "old");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    remote().rename(QStringLiteral("Files/a.txt"), QStringLiteral("b.txt"));
    remote().write(QStringLiteral("Files/a.txt"), "new");
    remote().write(QStringLiteral("Files/Report.txt"), "upper");
    remote().write(QStringLiteral("Files/report.txt"), "lower");
    timers().syncIn.storeRelease(1);
    tick();

    EXPECT_EQ(readLocal(QStringLiteral("Files/b.txt")), "old");
    EXPECT_EQ(readLocal(QStringLiteral("Files/a.txt")), "new");
    const bool upper = QFile::exists(local().absolute(QStringLiteral("Files/Report.txt")));
    const bool lower = QFile::exists(local().absolute(QStringLiteral("Files/report.txt")));
    EXPECT_NE(upper, lower) << "one of the two names comes down, the other is left alone";
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(stagingLeftUnder(rootPath()));
}

// One of several downloads fails: the others are recorded, the failed one
// is not, nothing is left half-written, and the back-off brings it later.
TEST_P(ParallelDownloadWidthTest, OneFailedDownloadLeavesTheOthersAndIsTriedAgain)
{
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    timers().roomsListingIn.storeRelease(SyncTimers::DailyTicks);
    timers().roomCheckIn.storeRelease(SyncTimers::DailyTicks);

    serverFiles(QStringLiteral("Files/batch"), 12);
    injectFault(DownloadRoute, Fault::drop().skipping(5));
    timers().syncIn.storeRelease(1);
    tick();

    EXPECT_EQ(localFileCount(QStringLiteral("Files/batch")), 11);
    EXPECT_EQ(knownTree().size(), localTree(Sums::Skipped).size());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(stagingLeftUnder(rootPath()));
    EXPECT_EQ(timers().syncIn.loadAcquire(), 60) << "one minute after the failure";

    tick(60);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// The disk fails the write-back of one new file's bytes: its sync says so
// once, and a sync after it would not. The file is not put in place nor
// recorded, nothing is left half-written, the log names the failure once,
// and the next pass brings the file.
TEST_P(ParallelDownloadWidthTest, AFailedDataSyncFailsTheFileAndTheNextPassBringsIt)
{
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    timers().roomsListingIn.storeRelease(SyncTimers::DailyTicks);
    timers().roomCheckIn.storeRelease(SyncTimers::DailyTicks);

    serverFiles(QStringLiteral("Files/batch"), 4);
    {
        const std::lock_guard lock(data_syncs::failingLock);
        data_syncs::failingOnce = "/.f1.txt.corvane-";
    }
    timers().syncIn.storeRelease(1);
    tick();
    {
        const std::lock_guard lock(data_syncs::failingLock);
        ASSERT_TRUE(data_syncs::failingOnce.empty()) << "the file's bytes were never synced";
    }

    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Files/batch/f1.txt"))));
    EXPECT_EQ(localFileCount(QStringLiteral("Files/batch")), 3);
    EXPECT_EQ(knownTree().count("Files/batch/f1.txt"), 0u);
    EXPECT_EQ(knownTree().size(), localTree(Sums::Skipped).size());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(stagingLeftUnder(rootPath()));
    EXPECT_EQ(logText().count(QString::fromLocal8Bit(std::strerror(EIO))), 1)
        << logText().toStdString();

    tick(60);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

INSTANTIATE_TEST_SUITE_P(Widths, ParallelDownloadWidthTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &width) {
                             return "Width" + std::to_string(width.param);
                         });

// With the default setting, several downloads are on the wire at once, and
// no more than the setting allows.
TEST_F(ParallelDownloadTest, SeveralDownloadsRunAtOnce)
{
    ASSERT_EQ(conf().parallelTransfers(), 4);
    serverFiles(QStringLiteral("Files/batch"), 10);
    injectFault(DownloadRoute, Fault::hang().always());
    std::future<HangWatch> watch = releaseWhenHanging(4);
    startEngine();
    tick();

    const HangWatch seen = watch.get();
    EXPECT_TRUE(seen.reached);
    EXPECT_FALSE(seen.more);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// With one transfer, the next new file is fetched only once the running
// one's bytes are in (while it is put in place): never two at once. Every
// download is held from the first on, and the first is held until a second
// started beside it would have reached the server even on a busy machine.
TEST_F(ParallelDownloadTest, WithOneTransferNeverTwoDownloadsAreOnTheWire)
{
    // Nothing ends the look early when the bound holds: it is the test's
    // whole cost.
    constexpr int SecondWouldHaveStartedMs = 5000;
    conf().setParallelTransfers(1);
    serverFiles(QStringLiteral("Files/batch"), 6);
    injectFault(DownloadRoute, Fault::hang().always());
    std::future<HangWatch> watch = std::async(std::launch::async, [this] {
        HangWatch seen;
        seen.reached = control().waitForHanging(1, HangLimitMs);
        seen.more = seen.reached && control().waitForHanging(2, SecondWouldHaveStartedMs);
        control().clearFaults();
        control().releaseHangs();
        return seen;
    });
    startEngine();
    tick();

    const HangWatch seen = watch.get();
    EXPECT_TRUE(seen.reached);
    EXPECT_FALSE(seen.more);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// When the running item's fetch is still on the wire at its turn, the next
// new file's fetch is queued behind it at once, so that the first worker to
// come free takes it without waiting for the running one to end. With two
// transfers f0 and f1 go ahead; f0's answer waits until f1 is held, so that
// f1 is on the wire at its turn; f2 goes and ends beside it, and f3 must
// then go while f1 is still held.
TEST_F(ParallelDownloadTest, AFetchUnderWayHasTheNextQueuedBehindIt)
{
    conf().setParallelTransfers(2);
    serverFiles(QStringLiteral("Files/batch"), 4);
    injectFaultOnPath(downloadPathOf(QStringLiteral("Files/batch/f0.txt")),
                      Fault::after([this] { control().waitForHanging(1, HangLimitMs); }));
    injectFaultOnPath(downloadPathOf(QStringLiteral("Files/batch/f1.txt")), Fault::hang());
    injectFaultOnPath(downloadPathOf(QStringLiteral("Files/batch/f3.txt")), Fault::hang());
    std::future<HangWatch> watch = releaseWhenHanging(2);
    startEngine();
    tick();

    const HangWatch seen = watch.get();
    EXPECT_TRUE(seen.reached) << "f3 did not go while f1 was on the wire";
    EXPECT_FALSE(seen.more);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// A file fetched ahead is made durable by its worker, beside the other
// transfers, not one after the other at the turns on the engine's thread
// (the one running the pass here). A fetch that no worker has begun at its
// turn is taken back and made by the engine itself, so each file's answer
// waits until the next file's request has come: a worker slow to wake
// cannot leave a turn without its fetch under way. The first file's may
// still be the engine's own.
TEST_F(ParallelDownloadTest, FilesFetchedAheadAreMadeDurableByTheWorkers)
{
    constexpr int Files = 6;
    conf().setParallelTransfers(2);
    serverFiles(QStringLiteral("Files/batch"), Files);
    struct Arrivals
    {
        std::mutex lock;
        std::condition_variable changed;
        bool came[Files] = {};
    } arrivals;
    for (int i = 0; i < Files; ++i) {
        const QString path = QStringLiteral("Files/batch/f%1.txt").arg(i);
        injectFaultOnPath(downloadPathOf(path), Fault::after([&arrivals, i] {
                              std::unique_lock lock(arrivals.lock);
                              arrivals.came[i] = true;
                              arrivals.changed.notify_all();
                              if (i + 1 < Files)
                                  arrivals.changed.wait_for(lock,
                                                            std::chrono::milliseconds(HangLimitMs),
                                                            [&] { return arrivals.came[i + 1]; });
                          }));
    }
    data_syncs::engineThread = std::this_thread::get_id();
    data_syncs::elsewhere = 0;
    startEngine();
    tick();

    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_GE(data_syncs::elsewhere.load(), 5) << "every file but the running one's, at least";
}

// A stop while several downloads are on the wire ends them all: the pass
// returns, no staging file stays, what was recorded is saved, and the next
// run brings the rest.
TEST_F(ParallelDownloadTest, AStopEndsEveryDownloadOnTheWire)
{
    serverFiles(QStringLiteral("Files/batch"), 10);
    injectFault(DownloadRoute, Fault::hang().always().skipping(2));
    std::atomic<bool> hung{false};
    std::thread stopper([&] {
        hung = control().waitForHanging(4, HangLimitMs);
        engine().abortSync();
        control().clearFaults();
        control().releaseHangs();
    });
    startEngine();
    tick();
    stopper.join();
    ASSERT_TRUE(hung.load());

    // The two that were not held, and at most the one whose turn it was:
    // its bytes may have come in full between the stop and its check.
    EXPECT_FALSE(localEqualsServer());
    EXPECT_LE(localFileCount(QStringLiteral("Files/batch")), 3);
    EXPECT_FALSE(stagingLeftUnder(rootPath()));
    EXPECT_EQ(knownTree().size(), localTree(Sums::Skipped).size());

    restartEngine();
    startEngine();
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// A fetch ahead that lost the session is made again at its turn, by the
// engine's own client, which keeps or renews the session.
TEST_F(ParallelDownloadTest, AFetchAheadThatLostTheSessionIsMadeAgainAtItsTurn)
{
    serverFiles(QStringLiteral("Files/batch"), 6);
    // A file further down the queue: it is always fetched ahead, where the
    // first one may be the engine's own fetch, whose lost session is the
    // pass's.
    injectFaultOnPath(downloadPathOf(QStringLiteral("Files/batch/f3.txt")), Fault::withStatus(401));
    startEngine();
    tick();

    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_TRUE(savedEqualsKnown());
}

// The workers' clients were made before the session was renewed: they send
// the session the engine's client holds now, not the one they began with.
TEST_F(ParallelDownloadTest, WorkersFollowASessionRenewedMidPass)
{
    // A worker has run the job once ran is ready; finishing it before that
    // would take it back unrun.
    struct RoomsJob : TransferJob
    {
        VStatus run(VNetworkConnection &peer) override
        {
            AccountContent *rooms = nullptr;
            const VStatus listed = peer.getRooms(rooms);
            delete rooms;
            ran.set_value();
            return listed;
        }
        std::promise<void> ran;
    };
    FetchWorkers workers(&connection(), 2);
    const auto runOne = [&workers] {
        const auto job = std::make_shared<RoomsJob>();
        EXPECT_TRUE(workers.start(job));
        job->ran.get_future().wait();
        workers.finish(*job, {});
        return job->status;
    };
    const VStatus first = runOne();
    ASSERT_TRUE(first.isOk()) << first.code();

    renewSession();
    const VStatus second = runOne();
    EXPECT_TRUE(second.isOk()) << second.code();
}

} // namespace
