#pragma once

#include <string>
#include <utility>
#include <vector>

namespace webservice {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// One request as the handlers see it. Query items and form parts keep their
// wire order and their literal names ("files[][size]" stays one name).
struct ServiceRequest
{
    std::string method;
    // The decoded path, e.g. "/corvane/api/rooms/12".
    std::string path;
    // The request target as it came, path and query still encoded.
    std::string target;
    NamedValues headers;
    NamedValues query;
    // Parts of a multipart/form-data body.
    NamedValues form;
    // The body when it is not a multipart form.
    std::string body;
    // What the route's pattern captured from the path.
    std::vector<std::string> pathArguments;
    // The signed-in user, when the route needs a session; 0 otherwise.
    int userId = 0;

    const std::string *queryItem(const std::string &name) const;
    const std::string *field(const std::string &name) const;
    // The first header of that name, compared without regard to case; empty when absent.
    std::string header(const std::string &name) const;
    const std::string &argument(std::size_t index) const { return pathArguments.at(index); }
};

} // namespace webservice
