#pragma once

#include "tools/webservice/server/ServiceReply.h"
#include "tools/webservice/server/ServiceRequest.h"

#include <functional>
#include <string>
#include <vector>

namespace webservice {

using RouteHandler = std::function<ServiceReply(ServiceRequest &)>;
// Writes the 422 answer of a route for a server error code.
using RefusalWriter = std::function<ServiceReply(const std::string &code)>;

enum class Access
{
    Public,
    Session
};

struct Route
{
    // Stable name that the tests use to inject faults and read requests.
    std::string name;
    std::string method;
    // Path segments; "{}" takes any one non-empty segment.
    std::vector<std::string> segments;
    Access access = Access::Session;
    RouteHandler handler;
    RefusalWriter refusal;
};

// The table of calls: the first route whose method and whole path match
// handles the request.
class Router
{
public:
    // pattern: a path such as "/corvane/api/rooms/{}/folders/{}"; each "{}"
    // takes one non-empty segment, which becomes a path argument.
    Route &add(std::string name, std::string method, const std::string &pattern, Access access,
               RouteHandler handler);

    const Route *match(const std::string &method, const std::string &path,
                       std::vector<std::string> &arguments) const;
    // True when some route takes the path with another method.
    bool knowsPath(const std::string &path) const;
    const std::vector<Route> &routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

} // namespace webservice
