#include "app/session/SessionLink.h"

#include <QMutexLocker>

SessionLink::SessionLink(IUserHandler *session)
    : session_(session)
{}

void SessionLink::detach()
{
    // Waits for a call under way: the session outlives it.
    const QMutexLocker lock(&mutex_);
    session_ = nullptr;
}

VAccountPath *SessionLink::accountPath() const
{
    const QMutexLocker lock(&mutex_);
    return session_ ? session_->accountPath() : nullptr;
}

void SessionLink::reconnect()
{
    const QMutexLocker lock(&mutex_);
    if (session_)
        session_->reconnect();
}
