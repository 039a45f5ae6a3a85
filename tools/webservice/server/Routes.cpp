/*
 * Fills the router by calling each handler family's registerRoutes in turn, all with the same
 * context. Router::match takes the first matching route, so this order decides which family wins
 * when patterns overlap.
 */
#include "tools/webservice/server/Routes.h"

#include "tools/webservice/handlers/AccountHandlers.h"
#include "tools/webservice/handlers/DocumentHandlers.h"
#include "tools/webservice/handlers/EventHandlers.h"
#include "tools/webservice/handlers/FolderHandlers.h"
#include "tools/webservice/handlers/RoomHandlers.h"

namespace webservice {

void registerServiceRoutes(Router &router, ServiceContext &context)
{
    AccountHandlers::registerRoutes(router, context);
    RoomHandlers::registerRoutes(router, context);
    EventHandlers::registerRoutes(router, context);
    FolderHandlers::registerRoutes(router, context);
    DocumentHandlers::registerRoutes(router, context);
}

} // namespace webservice
