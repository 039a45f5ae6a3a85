#pragma once

#include <string>
#include <vector>

namespace webservice {

// An external service that rooms can be connected to.
struct ExternalService
{
    std::string code;
    std::string name;
    std::string url;
    std::string iconUrl;
    std::vector<std::string> extensions;
    bool uploadTo = false;
};

} // namespace webservice
