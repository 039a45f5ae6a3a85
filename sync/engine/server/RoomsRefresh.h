#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class AccountContent;
class EngineLink;
class VNetworkConnection;
struct SyncTimers;

// The rooms listing: asks the server to refresh rooms from their external
// services, all of them or the ones the user picked; the content pass a
// minute later brings what changed. Runs soon after the start, then daily,
// and when the user asks.
class RoomsRefresh
{
public:
    RoomsRefresh(EngineLink &engine, SyncTimers &timers)
        : engine_(engine)
        , timers_(timers)
    {}

    void roomsListing();
    // The user's refresh of every room, or of the room holding a path; the
    // next tick lists the rooms.
    void requestAll();
    void requestRoom(const QString &path);

    // The account's rooms as the server has them now; null on failure.
    static std::unique_ptr<AccountContent> fetchRooms(VNetworkConnection &connection,
                                                      VStatus &status);

private:
    QList<RoomPtr> chooseRooms(AccountContent &rooms);
    bool refreshRooms(AccountContent &rooms);
    void log(const QString &line) const;

    EngineLink &engine_;
    SyncTimers &timers_;
    QStringList roomsToRefresh_;
    QMutex refreshMutex_;
    QAtomicInt manualRefresh_{0};
};
