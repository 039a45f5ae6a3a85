#pragma once

#include "core/base/VStatus.h"

#include <QList>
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
    VStatus getRooms(AccountContent *&content);
    VStatus refreshRoom(const QString &roomId, bool manual);
    bool isUploadInProgress(const QString &roomId, const QString &documentId);
    VStatus getFolders(const QSharedPointer<Room> &room);

private:
    VNetworkConnection &client_;
    ApiExchange &exchange_;
};
