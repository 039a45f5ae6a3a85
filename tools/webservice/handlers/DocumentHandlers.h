#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

namespace webservice {

// The changes a client makes to existing documents without sending
// content: rename a revision, move, copy and delete.
class DocumentHandlers
{
public:
    static void registerRoutes(Router &router, ServiceContext &context);

private:
    explicit DocumentHandlers(ServiceContext &context);

    ServiceReply renameRevision(ServiceRequest &request);
    ServiceReply moveOrCopy(ServiceRequest &request, ParentType destinationType, bool copy);
    ServiceReply remove(ServiceRequest &request);

    ServiceContext &context_;
};

} // namespace webservice
