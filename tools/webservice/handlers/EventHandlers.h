#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

namespace webservice {

// The journal of a room, read from a revision on.
class EventHandlers
{
public:
    static void registerRoutes(Router &router, ServiceContext &context);

private:
    explicit EventHandlers(ServiceContext &context);

    ServiceReply events(ServiceRequest &request);

    ServiceContext &context_;
};

} // namespace webservice
