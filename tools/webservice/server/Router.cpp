/*
 * Splits patterns and paths on '/' into segments and compares them position by position. A "{}"
 * segment captures any non-empty segment. match returns the first route, in the order added, whose
 * method and segments fit, and fills the captured arguments. knowsPath ignores the method, so a
 * path can be told apart as wrong-method (405) or unknown (404).
 */
#include "tools/webservice/server/Router.h"

namespace webservice {

namespace {
// Every slash starts a new segment, so empty ones are kept. "/a/b" gives "", "a", "b"; "/a/" gives
// "", "a", ""; "" gives one empty segment. A trailing slash therefore changes the count and fails
// a pattern without one.
std::vector<std::string> splitPath(const std::string &path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        segments.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

bool matches(const Route &route, const std::vector<std::string> &segments,
             std::vector<std::string> *arguments)
{
    if (segments.size() != route.segments.size())
        return false;
    // Captures reach arguments only on a full match, so a route that fails part way does not
    // overwrite them.
    std::vector<std::string> captured;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (route.segments[i] == "{}") {
            if (segments[i].empty())
                return false;
            captured.push_back(segments[i]);
        } else if (route.segments[i] != segments[i]) {
            return false;
        }
    }
    if (arguments)
        *arguments = std::move(captured);
    return true;
}
} // namespace

Route &Router::add(std::string name, std::string method, const std::string &pattern, Access access,
                   RouteHandler handler)
{
    Route route;
    route.name = std::move(name);
    route.method = std::move(method);
    route.segments = splitPath(pattern);
    route.access = access;
    route.handler = std::move(handler);
    // The default refusal puts the code under the "hash" root; callers can replace it on the
    // returned Route.
    route.refusal = [](const std::string &code) { return ServiceReply::refused(code); };
    routes_.push_back(std::move(route));
    return routes_.back();
}

const Route *Router::match(const std::string &method, const std::string &path,
                           std::vector<std::string> &arguments) const
{
    const auto segments = splitPath(path);
    // Routes are tried in the order added, so an earlier route wins over a later one that also
    // matches.
    for (const auto &route : routes_) {
        if (route.method == method && matches(route, segments, &arguments))
            return &route;
    }
    return nullptr;
}

bool Router::knowsPath(const std::string &path) const
{
    const auto segments = splitPath(path);
    for (const auto &route : routes_) {
        if (matches(route, segments, nullptr))
            return true;
    }
    return false;
}

} // namespace webservice
