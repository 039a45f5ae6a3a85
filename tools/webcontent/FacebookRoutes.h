#pragma once

#include "tools/webservice/server/Router.h"

class ContentModel;

// The Facebook connect page: no Facebook log-in runs here; the page signs in
// the account that has a Facebook token by sending the browser to the
// service's own URL that carries the token in "auth_token".
class FacebookRoutes
{
public:
    explicit FacebookRoutes(ContentModel &model);

    void registerRoutes(webservice::Router &router);

private:
    ContentModel &model_;
};
