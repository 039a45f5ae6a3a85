#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

namespace webservice {

// The folder changes a client makes (create, delete, rename, move) and the
// posting of its log tail.
class FolderHandlers
{
public:
    static void registerRoutes(Router &router, ServiceContext &context);

private:
    explicit FolderHandlers(ServiceContext &context);

    ServiceReply create(ServiceRequest &request);
    ServiceReply remove(ServiceRequest &request);
    ServiceReply rename(ServiceRequest &request);
    ServiceReply move(ServiceRequest &request, ParentType destinationType);
    ServiceReply postLog(ServiceRequest &request);

    ServiceReply folderAnswer(const Room &room, const std::string &folderId) const;

    ServiceContext &context_;
};

} // namespace webservice
