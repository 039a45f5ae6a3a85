#pragma once

#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"

namespace webservice {

// The account-level calls: sign-in, sign-up, password reminder, the list of
// external services, the web-site link and the session check.
class AccountHandlers
{
public:
    static void registerRoutes(Router &router, ServiceContext &context);

private:
    explicit AccountHandlers(ServiceContext &context);

    ServiceReply signIn(ServiceRequest &request);
    ServiceReply signUp(ServiceRequest &request);
    ServiceReply passwordReminder(ServiceRequest &request);
    ServiceReply services(ServiceRequest &request);
    ServiceReply websiteLink(ServiceRequest &request);
    ServiceReply sessionCheck(ServiceRequest &request);

    // The sign-in answer of a new session of the account.
    ServiceReply sessionOpened(const Account &account);
    Account *accountOfSignIn(const ServiceRequest &request);

    ServiceContext &context_;
};

} // namespace webservice
