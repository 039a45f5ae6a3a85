#pragma once

#include "tools/webservice/server/ServiceRequest.h"

#include <string>

namespace webservice {

// A request as the service received it, and how it answered.
struct RecordedRequest
{
    // Name of the route that took it; "unknown" when none did.
    std::string route;
    ServiceRequest request;
    int status = 0;
    // The answer was cut off by a dropped-connection fault.
    bool dropped = false;
    // The fault that applied, if any ("" for none).
    std::string fault;
    // The body or a form value is kept only in part.
    bool bodyCut = false;
};

} // namespace webservice
