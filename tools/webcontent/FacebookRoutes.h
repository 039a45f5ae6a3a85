#pragma once

namespace httplib {
class Server;
}

class ContentModel;

// The Facebook connect page: no Facebook log-in runs here; the page signs in
// the demo account by sending the browser to the service's own URL that
// carries the session token in "auth_token".
class FacebookRoutes
{
public:
    explicit FacebookRoutes(ContentModel &model);

    void install(httplib::Server &server);

private:
    ContentModel &model_;
};
