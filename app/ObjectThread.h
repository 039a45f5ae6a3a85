#pragma once

#include <QObject>
#include <QThread>

// Runs one worker object on a thread of its own: the object is moved into
// the thread, and at the end deleted there; its destruction ends the
// thread's event loop. Other threads reach the object only through queued
// invocations and signals. Used only on the thread that owns the holder.
template <typename T> class ObjectThread
{
public:
    explicit ObjectThread(T *object = nullptr) { setObject(object); }
    ~ObjectThread() { stop(); }
    ObjectThread(const ObjectThread &) = delete;
    ObjectThread &operator=(const ObjectThread &) = delete;

    // Hands over a new object; the previous one is deleted on the thread.
    void setObject(T *newObject)
    {
        if (object_) {
            QObject::disconnect(object_, &QObject::destroyed, &thread_, &QThread::quit);
            dispose(object_);
        }
        object_ = newObject;
        if (object_) {
            object_->moveToThread(&thread_);
            QObject::connect(object_, &QObject::destroyed, &thread_, &QThread::quit,
                             Qt::DirectConnection);
        }
    }

    void start() { thread_.start(QThread::InheritPriority); }

    // Deletes the object on its thread and waits, without a time limit, for
    // the thread to end; false when there was nothing to stop.
    bool stop()
    {
        if (object_) {
            dispose(object_);
            object_ = nullptr;
        } else if (!thread_.isRunning()) {
            return false;
        } else {
            thread_.quit();
        }
        return thread_.wait();
    }

    T *object() const { return object_; }
    T *operator->() const { return object_; }
    bool hasObject() const { return object_ != nullptr; }

private:
    // Deleted on its own thread; an object whose thread does not run would
    // wait for ever for its deferred deletion, so it goes at once.
    void dispose(T *object)
    {
        if (thread_.isRunning())
            object->deleteLater();
        else
            delete object;
    }

    T *object_ = nullptr;
    QThread thread_;
};
