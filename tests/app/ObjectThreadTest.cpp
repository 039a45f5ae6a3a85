/*
 * Tests ObjectThread, which hosts a QObject on a thread of its own. They check that the object
 * runs and is deleted on that thread and what stop() reports with and without an object. They also
 * check that setObject replaces an object on a running thread. Last, a bounded stop of a stuck
 * object logs it, leaves the object to its thread and counts that thread as left running until it
 * ends. Worker records the thread its destructor runs on and can block inside work() on a
 * semaphore, so a test can hold a call in progress.
 */
#include "app/ObjectThread.h"
#include "core/base/Logger.h"
#include "tests/support/HangLimit.h"
#include "tests/support/QueuedSpy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {
// Notes the thread it is deleted on; work() blocks until released.
class Worker : public QObject
{
    Q_OBJECT

public:
    // release may be null, in which case work() returns right after emitting started.
    explicit Worker(std::atomic<QThread *> *deletedOn, QSemaphore *release = nullptr)
        : deletedOn_(deletedOn)
        , release_(release)
    {}
    // Atomic, because the destructor runs on the worker thread while the test thread reads the
    // value.
    ~Worker() override { *deletedOn_ = QThread::currentThread(); }

    Q_INVOKABLE void work()
    {
        emit started();
        if (release_)
            release_->acquire();
    }

signals:
    void started();

private:
    std::atomic<QThread *> *deletedOn_;
    QSemaphore *release_;
};
} // namespace

TEST(ObjectThreadTest, TheObjectRunsAndDiesOnItsOwnThread)
{
    std::atomic<QThread *> deletedOn{nullptr};
    QSemaphore release;
    auto holder = std::make_unique<ObjectThread<Worker>>(new Worker(&deletedOn, &release));
    holder->start();
    // Read after start(), when the object already lives on the worker thread, so it must differ
    // from the test thread.
    QThread *workerThread = holder->object()->thread();
    EXPECT_NE(workerThread, QThread::currentThread());
    QueuedSpy started(holder->object(), &Worker::started);
    // Queued, so work() runs in the worker thread's event loop rather than on the test thread.
    QMetaObject::invokeMethod(holder->object(), &Worker::work, Qt::QueuedConnection);
    // Waiting for started ensures work() is blocked on the semaphore before release and
    // destruction.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty(); }, HangLimitMs));

    // Destroying the holder waits for the running call, then for the deletion.
    release.release();
    holder.reset();
    EXPECT_EQ(deletedOn.load(), workerThread);
}

TEST(ObjectThreadTest, StopReportsWhetherThereWasAnythingToStop)
{
    ObjectThread<Worker> idle;
    EXPECT_FALSE(idle.hasObject());
    // With no object and no started thread, stop() has nothing to stop.
    EXPECT_FALSE(idle.stop());

    ObjectThread<Worker> running;
    running.start();
    // The started thread makes the first stop report true; the second finds nothing left.
    EXPECT_TRUE(running.stop());
    EXPECT_FALSE(running.stop());

    // An object whose thread never started is deleted all the same.
    std::atomic<QThread *> deletedOn{nullptr};
    ObjectThread<Worker> neverStarted(new Worker(&deletedOn));
    EXPECT_TRUE(neverStarted.stop());
    // Only checks that the destructor ran, not on which thread, since this thread never started.
    EXPECT_NE(deletedOn.load(), nullptr);
}

TEST(ObjectThreadTest, ANewObjectReplacesTheOldOneOnTheRunningThread)
{
    std::atomic<QThread *> firstDeletedOn{nullptr};
    std::atomic<QThread *> secondDeletedOn{nullptr};
    ObjectThread<Worker> holder(new Worker(&firstDeletedOn));
    holder.start();
    QThread *workerThread = holder->thread();
    // QPointer becomes null once the first Worker is deleted, which the wait below observes.
    QPointer<Worker> first = holder.object();

    holder.setObject(new Worker(&secondDeletedOn));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, HangLimitMs));
    EXPECT_EQ(firstDeletedOn.load(), workerThread);

    // The thread still serves the new object.
    QueuedSpy started(holder.object(), &Worker::started);
    QMetaObject::invokeMethod(holder.object(), &Worker::work, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty(); }, HangLimitMs));
    EXPECT_TRUE(holder.stop());
    EXPECT_EQ(secondDeletedOn.load(), workerThread);
}

TEST(ObjectThreadTest, AStuckObjectIsLoggedAndLeftToItsThreadAfterTheBound)
{
    const QString logPath = TestEnvironment::makeDir(QStringLiteral("bound")) + "/log.txt";
    Logger logger(logPath);
    std::atomic<QThread *> deletedOn{nullptr};
    QSemaphore release;
    {
        ObjectThread<Worker> holder(new Worker(&deletedOn, &release));
        holder.setLogger(&logger, QStringLiteral("of the test"));
        // A 200 ms bound, the number the logged message below must carry.
        holder.setStopTimeout(200);
        holder.start();
        QueuedSpy started(holder.object(), &Worker::started);
        QMetaObject::invokeMethod(holder.object(), &Worker::work, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty(); }, HangLimitMs));

        // Counted before the stop so the check below sees exactly one more left-running thread.
        const int leftBefore = LeftRunningThreads::count();
        // Worker is still blocked in work(), so the bounded stop fails, returns false and gives up
        // the object.
        EXPECT_FALSE(holder.stop());
        EXPECT_FALSE(holder.hasObject());
        EXPECT_TRUE(readFile(logPath).contains("Thread of the test did not stop within 200 ms"));
        EXPECT_EQ(LeftRunningThreads::count(), leftBefore + 1);

        // The holder goes on with a fresh thread.
        holder.setObject(new Worker(&deletedOn));
        holder.start();
        EXPECT_TRUE(holder.stop());
    }
    // Once the stuck call returns, the object still dies on its own thread
    // and that thread ends.
    deletedOn = nullptr;
    release.release();
    // Releasing the semaphore lets the stuck call return, after which its thread deletes the
    // Worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return deletedOn.load() != nullptr; }, HangLimitMs));
    // Ended, it no longer counts as a thread that still uses what its
    // owner holds.
    EXPECT_TRUE(QTest::qWaitFor([] { return LeftRunningThreads::count() == 0; }, HangLimitMs));
}

#include "ObjectThreadTest.moc"
