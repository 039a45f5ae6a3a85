#pragma once

#include "core/base/VStatus.h"

#include <QList>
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
    // A room that cannot be read is left out, and said so once: the other
    // rooms sync.
    VStatus getRooms(AccountContent *&content);
    VStatus refreshRoom(const QString &roomId, bool manual);
    bool isUploadInProgress(const QString &roomId, const QString &documentId);
    VStatus getFolders(const QSharedPointer<Room> &room);

private:
    void reportUnreadableRoom(const QString &roomId, const QString &problem);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
    // The rooms already said to be left out, by id (by what could not be
    // read when even the id is missing); guarded by the connection's lock,
    // which every call holds.
    QSet<QString> reportedRooms_;
};
