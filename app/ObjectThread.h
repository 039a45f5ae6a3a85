#pragma once

#include "core/base/Logger.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// How many worker threads that did not stop in time are still running, in
// the whole process. Whatever such a thread uses must outlive it: an owner
// that finds one alive at the end does not free what it may hold.
class LeftRunningThreads
{
public:
    static int count() { return count_.load(); }
    static void add() { ++count_; }
    static void remove() { --count_; }

private:
    static inline std::atomic<int> count_{0};
};

// Runs one worker object on a thread of its own: the object is moved into
// the thread, and at the end deleted there; its destruction ends the
// thread's event loop. Other threads reach the object only through queued
// invocations and signals. Used only on the thread that owns the holder.
//
// A stop waits for the thread at most stopTimeoutMs(): a worker stuck in a
// call must not hold the whole program for ever. A thread that does not end
// in time is logged and left to end on its own (its QThread is deleted once
// it has finished, if the owner's event loop still runs); the holder goes on
// with a fresh thread.
template <typename T> class ObjectThread
{
public:
    // The HTTP client gives up on a stalled transfer after this long, so a
    // worker that is still busy afterwards is stuck for good.
    static constexpr int DefaultStopTimeoutMs = 90000;

    explicit ObjectThread(T *object = nullptr)
        : thread_(std::make_unique<QThread>())
    {
        setObject(object);
    }
    ~ObjectThread()
    {
        setLeftThreadEnded({});
        stop();
    }
    ObjectThread(const ObjectThread &) = delete;
    ObjectThread &operator=(const ObjectThread &) = delete;

    // Where a thread that does not stop in time is reported, and under
    // which name.
    void setLogger(Logger *logger, const QString &name)
    {
        logger_ = logger;
        name_ = name;
    }
    void setStopTimeout(int milliseconds) { stopTimeoutMs_ = milliseconds; }
    // Called on the ending thread when a thread that did not stop in time
    // has ended at last, once no thread of this holder is counted as left
    // running for it any more. Cleared by an empty function and by the
    // destructor; once cleared, it is not called again, nor still running.
    void setLeftThreadEnded(std::function<void()> callback)
    {
        const QMutexLocker lock(&leftEnded_->mutex);
        leftEnded_->callback = std::move(callback);
    }
    int stopTimeoutMs() const { return stopTimeoutMs_; }

    // Hands over a new object; the previous one is deleted on the thread.
    void setObject(T *newObject)
    {
        if (object_) {
            QObject::disconnect(object_, &QObject::destroyed, thread_.get(), &QThread::quit);
            dispose(object_);
        }
        object_ = newObject;
        if (object_) {
            object_->moveToThread(thread_.get());
            QObject::connect(object_, &QObject::destroyed, thread_.get(), &QThread::quit,
                             Qt::DirectConnection);
        }
    }

    void start() { thread_->start(QThread::InheritPriority); }
    bool isRunning() const { return thread_->isRunning(); }

    // Deletes the object on its thread and waits for the thread to end;
    // false when there was nothing to stop or the thread did not end in time.
    bool stop()
    {
        if (object_) {
            dispose(object_);
            object_ = nullptr;
        } else if (!thread_->isRunning()) {
            return false;
        } else {
            thread_->quit();
        }
        if (thread_->wait(QDeadlineTimer(stopTimeoutMs_)))
            return true;
        abandonThread();
        return false;
    }

    T *object() const { return object_; }
    T *operator->() const { return object_; }
    bool hasObject() const { return object_ != nullptr; }
    // A thread of this holder that did not stop in time still runs. Any
    // thread may ask.
    bool hasThreadLeftRunning() const { return leftRunning_->load() > 0; }

private:
    // Deleted on its own thread; an object whose thread does not run would
    // wait for ever for its deferred deletion, so it goes at once.
    void dispose(T *object)
    {
        if (thread_->isRunning())
            object->deleteLater();
        else
            delete object;
    }

    void abandonThread()
    {
        const QString message = QStringLiteral("Thread %1 did not stop within %2 ms; left running")
                                    .arg(name_.isEmpty() ? QStringLiteral("(unnamed)") : name_)
                                    .arg(stopTimeoutMs_);
        if (logger_)
            logger_->log(message, 1);
        else
            qWarning("%s", qPrintable(message));
        QThread *left = thread_.release();
        LeftRunningThreads::add();
        ++*leftRunning_;
        auto counted = std::make_shared<std::atomic<bool>>(true);
        const auto ended = [counted, holderCount = leftRunning_, watch = leftEnded_] {
            if (counted->exchange(false)) {
                LeftRunningThreads::remove();
                --*holderCount;
                const QMutexLocker lock(&watch->mutex);
                if (watch->callback)
                    watch->callback();
            }
        };
        QObject::connect(left, &QThread::finished, left, ended, Qt::DirectConnection);
        QObject::connect(left, &QThread::finished, left, &QObject::deleteLater);
        // It may have ended between the wait and the connections.
        if (left->isFinished()) {
            ended();
            delete left;
        }
        thread_ = std::make_unique<QThread>();
    }

    T *object_ = nullptr;
    std::unique_ptr<QThread> thread_;
    Logger *logger_ = nullptr;
    QString name_;
    int stopTimeoutMs_ = DefaultStopTimeoutMs;
    // Shared with the ends of the threads left running, which may come
    // after the holder is gone.
    std::shared_ptr<std::atomic<int>> leftRunning_ = std::make_shared<std::atomic<int>>(0);
    struct LeftThreadEnded
    {
        QMutex mutex;
        std::function<void()> callback;
    };
    // Shared with those ends as well.
    std::shared_ptr<LeftThreadEnded> leftEnded_ = std::make_shared<LeftThreadEnded>();
};
