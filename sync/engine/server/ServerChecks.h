#pragma once

#include "core/model/ModelTypes.h"

#include <QList>
#include <QWeakPointer>

class AccountContent;
class EngineLink;
struct SyncTimers;

// The light looks at the server between passes: whether a room changed
// since the last listing (then a pass is due at once), and whether the
// uploads the server forwards to external services are through.
class ServerChecks
{
public:
    ServerChecks(EngineLink &engine, SyncTimers &timers)
        : engine_(engine)
        , timers_(timers)
    {}

    void checkRoomChanges();
    void checkPendingForwards();
    QList<QWeakPointer<File>> &pendingForwards() { return pendingForwards_; }

private:
    bool roomsChanged(const AccountContent &rooms);

    EngineLink &engine_;
    SyncTimers &timers_;
    QList<QWeakPointer<File>> pendingForwards_;
};
