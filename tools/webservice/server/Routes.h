#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

namespace webservice {

// Fills the router with every call the service answers. Each family of calls
// lives in its own handler class with a registerRoutes(Router&, ServiceContext&);
// a new family is added to the list in Routes.cpp.
void registerServiceRoutes(Router &router, ServiceContext &context);

} // namespace webservice
