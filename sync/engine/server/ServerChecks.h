#pragma once

#include "core/model/ModelTypes.h"

#include <QList>
#include <QWeakPointer>

#include <memory>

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

    ServerChecks(const ServerChecks &) = delete;
    ServerChecks &operator=(const ServerChecks &) = delete;
    ~ServerChecks();

    void checkRoomChanges();
    void checkPendingForwards();
    QList<QWeakPointer<File>> &pendingForwards() { return pendingForwards_; }
    // The room list of a check that asked for a pass: the pass of the same
    // tick starts from it rather than asking again. Kept within the tick.
    std::unique_ptr<AccountContent> takeCheckedRooms() { return std::move(checkedRooms_); }
    void forgetCheckedRooms() { checkedRooms_.reset(); }

private:
    bool roomsChanged(const AccountContent &rooms);

    EngineLink &engine_;
    SyncTimers &timers_;
    QList<QWeakPointer<File>> pendingForwards_;
    std::unique_ptr<AccountContent> checkedRooms_;
};
