#include "core/fs/GroupCommitLog.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// Stands for fdatasync: each sync notes how many bytes the file held when
// it began, and the first one waits until the test lets it end, answering
// as the test says.
class HeldSync
{
public:
    int operator()(int fd)
    {
        struct stat info
        {};
        ::fstat(fd, &info);
        std::unique_lock lock(mutex_);
        ++begun_;
        changed_.notify_all();
        const bool first = begun_ == 1;
        changed_.wait(lock, [&] { return !first || released_; });
        const bool fail = first ? failFirst_ : false;
        if (!fail)
            durable_ = std::max<qint64>(durable_, info.st_size);
        if (fail) {
            errno = EIO;
            return -1;
        }
        return 0;
    }

    void waitUntilBegun(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return begun_ >= count; });
    }
    void release(bool fail)
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        failFirst_ = fail;
        changed_.notify_all();
    }
    int begun()
    {
        const std::lock_guard lock(mutex_);
        return begun_;
    }
    // The bytes that a successful sync has covered.
    qint64 durable()
    {
        const std::lock_guard lock(mutex_);
        return durable_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int begun_ = 0;
    bool released_ = false;
    bool failFirst_ = false;
    qint64 durable_ = 0;
};

class GroupCommitLogTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("record"));
        log_.setPath(path_);
    }

    static QByteArray line(int index) { return "line " + QByteArray::number(index) + "\n"; }

    QTemporaryDir dir_;
    QString path_;
    HeldSync sync_;
    GroupCommitLog log_{[this](int fd) { return sync_(fd); }};
};

// The first writer's sync is held while others write: each of them is
// told its line is durable only after a sync that began once the line was
// in the file has succeeded, and they share the one sync after the held
// one instead of making one each. When the held sync fails, its writer
// hears of it; the others, covered by the next sync, do not.
TEST_P(GroupCommitLogTest, ALineIsDurableOnlyAfterASyncThatCoversIt)
{
    const bool failFirst = GetParam();
    constexpr int Writers = 6;
    std::atomic<bool> firstOk{false};
    std::thread first([&] { firstOk = log_.append(line(0)); });
    sync_.waitUntilBegun(1);

    std::vector<std::thread> others;
    std::atomic<int> succeeded{0};
    std::atomic<int> early{0};
    std::atomic<int> written{0};
    for (int i = 1; i <= Writers; ++i) {
        others.emplace_back([&, i] {
            ++written;
            if (!log_.append(line(i)))
                return;
            ++succeeded;
            // Where the line ends in the file, against what is durable.
            const QByteArray bytes = readFile(path_);
            const qint64 end = bytes.indexOf(line(i)) + line(i).size();
            if (sync_.durable() < end)
                ++early;
        });
    }
    // Every writer is past its write once the file holds all the lines;
    // the held sync began before any of them. A writer that cannot write
    // while a sync runs would keep them out for good.
    const QDeadlineTimer deadline(30000);
    while (readFile(path_).count('\n') < Writers + 1 && !deadline.hasExpired())
        std::this_thread::yield();
    EXPECT_EQ(readFile(path_).count('\n'), Writers + 1) << "a sync kept the writers out";
    EXPECT_EQ(sync_.begun(), 1) << "a writer made its own sync while one ran";
    sync_.release(failFirst);
    first.join();
    for (std::thread &other : others)
        other.join();

    EXPECT_EQ(firstOk.load(), !failFirst);
    EXPECT_EQ(succeeded.load(), Writers);
    EXPECT_EQ(early.load(), 0) << "a line reported durable before a sync covered it";
    EXPECT_EQ(sync_.begun(), 2) << "the lines written meanwhile share one sync";
}

INSTANTIATE_TEST_SUITE_P(FirstSync, GroupCommitLogTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &row) {
                             return row.param ? "Fails" : "Succeeds";
                         });

// A sync that fails fails every writer whose line it was to cover.
TEST(GroupCommitLog, AFailedSyncFailsEveryWriterItCovers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mutex mutex;
    std::condition_variable changed;
    int syncs = 0;
    bool go = false;
    GroupCommitLog log([&](int) {
        std::unique_lock lock(mutex);
        ++syncs;
        changed.notify_all();
        if (syncs == 2) {
            changed.wait(lock, [&] { return go; });
            errno = EIO;
            return -1;
        }
        if (syncs == 1)
            changed.wait(lock, [&] { return go; });
        return 0;
    });
    const QString path = dir.filePath(QStringLiteral("record"));
    log.setPath(path);

    // The first writer's sync is held until three more lines are written:
    // the second sync, which fails, covers those three.
    std::atomic<bool> firstOk{false};
    std::thread first([&] { firstOk = log.append("first\n"); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return syncs == 1; });
    }
    std::vector<std::thread> covered;
    std::atomic<int> failures{0};
    for (int i = 0; i < 3; ++i) {
        covered.emplace_back([&] {
            if (!log.append("covered\n"))
                ++failures;
        });
    }
    const QDeadlineTimer deadline(30000);
    while (readFile(path).count('\n') < 4 && !deadline.hasExpired())
        std::this_thread::yield();
    {
        const std::lock_guard lock(mutex);
        go = true;
        changed.notify_all();
    }
    first.join();
    for (std::thread &thread : covered)
        thread.join();

    EXPECT_TRUE(firstOk.load());
    EXPECT_EQ(failures.load(), 3);
    EXPECT_EQ(syncs, 2);
    // A line after the failure is durable with a sync of its own.
    EXPECT_TRUE(log.append("later\n"));
    EXPECT_EQ(syncs, 3);
}

// The file is made on the first line, and made anew after it was removed
// and the log closed; with no path nothing is written.
TEST(GroupCommitLog, TheFileIsMadeOnTheFirstLineAndAfterAClose)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("record"));
    GroupCommitLog log;
    EXPECT_TRUE(log.append("nowhere\n"));
    log.setPath(path);
    EXPECT_TRUE(log.append("one\n"));
    EXPECT_TRUE(log.append("two\n"));
    EXPECT_EQ(readFile(path), "one\ntwo\n");
    ASSERT_TRUE(QFile::remove(path));
    log.close();
    EXPECT_TRUE(log.append("three\n"));
    EXPECT_EQ(readFile(path), "three\n");
}

} // namespace
