#pragma once

#include <QMutex>
#include <QWaitCondition>

// Lets one thread wait until another says that a reply has arrived.
class RequestCompletion
{
public:
    void complete();
    bool isDone() const;
    // True at once when done; else waits at most ms and says whether it was woken.
    bool wait(int ms);

private:
    bool done_ = false;
    QWaitCondition condition_;
    mutable QMutex mutex_;
};
