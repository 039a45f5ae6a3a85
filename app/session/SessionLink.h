#pragma once

#include "sync/engine/IUserHandler.h"

#include <QMutex>

// What the account's sync engines call of the session. An engine that did
// not stop in time may outlive the session: it keeps this link, which the
// session cuts when it goes, so that a late call reaches nothing.
class SessionLink : public IUserHandler
{
public:
    explicit SessionLink(IUserHandler *session);

    // From now on every call is answered without the session.
    void detach();

    // Null once detached.
    VAccountPath *accountPath() const override;
    // Does nothing once detached.
    void reconnect() override;

private:
    mutable QMutex mutex_;
    IUserHandler *session_;
};
