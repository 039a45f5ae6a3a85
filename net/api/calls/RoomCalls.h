#pragma once

#include "core/base/VStatus.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>

class AccountContent;
class ApiExchange;
class Room;
class VNetworkConnection;
struct ServiceInfo;

// The calls that read what the account holds: the service list, the room
// list, a room's refresh and folder tree, and whether a document's newest
// revision is still on its way to a service.
class RoomCalls
{
public:
    RoomCalls(VNetworkConnection &client, ApiExchange &exchange);
    RoomCalls(const RoomCalls &) = delete;
    RoomCalls &operator=(const RoomCalls &) = delete;

    VStatus getServices(QList<QSharedPointer<ServiceInfo>> &services);
    // A room that cannot be read is left out of the list, which names it
    // among its unreadable rooms, and is said once in the log: the other
    // rooms sync.
    VStatus getRooms(AccountContent *&content);
    VStatus refreshRoom(const QString &roomId, bool manual);
    bool isUploadInProgress(const QString &roomId, const QString &documentId);
    VStatus getFolders(const QSharedPointer<Room> &room);

private:
    // By room id; the empty id for rooms whose id could not be read either.
    void reportUnreadableRooms(const QMap<QString, QString> &problems);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
    // The unreadable rooms of the last room list, already told; guarded by
    // the connection's lock, which every call holds.
    QSet<QString> reportedRooms_;
};
