#include "app/ObjectThread.h"

#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {
// Notes the thread it is deleted on; work() blocks until released.
class Worker : public QObject
{
    Q_OBJECT

public:
    explicit Worker(std::atomic<QThread *> *deletedOn, QSemaphore *release = nullptr)
        : deletedOn_(deletedOn)
        , release_(release)
    {}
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
    QThread *workerThread = holder->object()->thread();
    EXPECT_NE(workerThread, QThread::currentThread());
    QSignalSpy started(holder->object(), &Worker::started);
    QMetaObject::invokeMethod(holder->object(), "work", Qt::QueuedConnection);
    ASSERT_TRUE(started.wait(10000));

    // Destroying the holder waits for the running call, then for the deletion.
    release.release();
    holder.reset();
    EXPECT_EQ(deletedOn.load(), workerThread);
}

TEST(ObjectThreadTest, StopReportsWhetherThereWasAnythingToStop)
{
    ObjectThread<Worker> idle;
    EXPECT_FALSE(idle.hasObject());
    EXPECT_FALSE(idle.stop());

    ObjectThread<Worker> running;
    running.start();
    EXPECT_TRUE(running.stop());
    EXPECT_FALSE(running.stop());

    // An object whose thread never started is deleted all the same.
    std::atomic<QThread *> deletedOn{nullptr};
    ObjectThread<Worker> neverStarted(new Worker(&deletedOn));
    EXPECT_TRUE(neverStarted.stop());
    EXPECT_NE(deletedOn.load(), nullptr);
}

TEST(ObjectThreadTest, ANewObjectReplacesTheOldOneOnTheRunningThread)
{
    std::atomic<QThread *> firstDeletedOn{nullptr};
    std::atomic<QThread *> secondDeletedOn{nullptr};
    ObjectThread<Worker> holder(new Worker(&firstDeletedOn));
    holder.start();
    QThread *workerThread = holder->thread();
    QPointer<Worker> first = holder.object();

    holder.setObject(new Worker(&secondDeletedOn));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
    EXPECT_EQ(firstDeletedOn.load(), workerThread);

    // The thread still serves the new object.
    QSignalSpy started(holder.object(), &Worker::started);
    QMetaObject::invokeMethod(holder.object(), "work", Qt::QueuedConnection);
    EXPECT_TRUE(started.wait(10000));
    EXPECT_TRUE(holder.stop());
    EXPECT_EQ(secondDeletedOn.load(), workerThread);
}

#include "ObjectThreadTest.moc"
