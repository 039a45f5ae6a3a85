#include "channel/RequestCompletion.h"

#include <QMutexLocker>

void RequestCompletion::complete()
{
    QMutexLocker lock(&mutex_);
    done_ = true;
    condition_.wakeAll();
}

bool RequestCompletion::isDone() const
{
    QMutexLocker lock(&mutex_);
    return done_;
}

bool RequestCompletion::wait(int ms)
{
    QMutexLocker lock(&mutex_);
    if (done_)
        return true;
    return condition_.wait(&mutex_, ms);
}
