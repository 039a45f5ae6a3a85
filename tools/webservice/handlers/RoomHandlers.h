#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

namespace webservice {

// The room calls: the room list with the account's quota, the refresh
// request, the forwarding check and the listing pages of a room and of its
// folders (folder tree and documents, page by page).
class RoomHandlers
{
public:
    static void registerRoutes(Router &router, ServiceContext &context);

    // Most documents a listing page may ask for.
    static constexpr int maxPageSize = 1000;

private:
    explicit RoomHandlers(ServiceContext &context);

    ServiceReply rooms(ServiceRequest &request);
    ServiceReply refresh(ServiceRequest &request);
    ServiceReply forwardingState(ServiceRequest &request);
    ServiceReply roomPage(ServiceRequest &request);
    ServiceReply folderPage(ServiceRequest &request);

    ServiceContext &context_;
};

} // namespace webservice
