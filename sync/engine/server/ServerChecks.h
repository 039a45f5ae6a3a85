#pragma once

#include "core/model/ModelTypes.h"

#include <QList>
#include <QWeakPointer>

#include <memory>
#include <vector>

class AccountContent;
class EngineLink;
class FetchWorkers;
struct ForwardQuestion;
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
    FilePtr listedDocument(const QWeakPointer<File> &entry) const;
    // Starts, on the workers when there are any, the question of each entry
    // whose document is listed; none for the others.
    std::vector<std::shared_ptr<ForwardQuestion>> askAhead(FetchWorkers *workers) const;
    // Whether the entry stays: its answer when it was asked ahead.
    bool stillForwarding(const QWeakPointer<File> &entry, const ForwardQuestion *question) const;
    static void finishAll(FetchWorkers *workers,
                          const std::vector<std::shared_ptr<ForwardQuestion>> &questions);

    EngineLink &engine_;
    SyncTimers &timers_;
    QList<QWeakPointer<File>> pendingForwards_;
    std::unique_ptr<AccountContent> checkedRooms_;
};
