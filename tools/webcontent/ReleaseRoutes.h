#pragma once

#include <QString>

namespace httplib {
class Server;
}

class IconStore;
class ReleaseFeed;

// Plain files below the host, outside the web API: the update feed with its
// release notes and installers, and the channel icons.
class ReleaseRoutes
{
public:
    // baseUrl: scheme and authority the feed's links name.
    ReleaseRoutes(const ReleaseFeed &feed, const IconStore &icons, QString baseUrl);

    void install(httplib::Server &server);

private:
    const ReleaseFeed &feed_;
    const IconStore &icons_;
    QString baseUrl_;
};
