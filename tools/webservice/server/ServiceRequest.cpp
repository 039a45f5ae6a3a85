/*
 * Looks up a request's values by name. Query items and form fields need an exact name and return a
 * pointer to the first match, or null when there is none. Headers are compared without regard to
 * case and return a copy of the first match, or an empty string.
 */
#include "tools/webservice/server/ServiceRequest.h"

#include <strings.h>

namespace webservice {

namespace {
const std::string *find(const NamedValues &values, const std::string &name)
{
    for (const auto &[key, value] : values) {
        if (key == name)
            return &value;
    }
    return nullptr;
}
} // namespace

const std::string *ServiceRequest::queryItem(const std::string &name) const
{
    return find(query, name);
}

const std::string *ServiceRequest::field(const std::string &name) const
{
    return find(form, name);
}

std::string ServiceRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

} // namespace webservice
