#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

class IconStore;
class ReleaseFeed;

// Plain files below the host, outside the web API: the update feed with its
// release notes and installers, and the channel icons.
class ReleaseRoutes
{
public:
    // The feed's links name the service's own scheme and authority.
    ReleaseRoutes(const ReleaseFeed &feed, const IconStore &icons,
                  const webservice::ServiceContext &context);

    void registerRoutes(webservice::Router &router);

private:
    const ReleaseFeed &feed_;
    const IconStore &icons_;
    const webservice::ServiceContext &context_;
};
