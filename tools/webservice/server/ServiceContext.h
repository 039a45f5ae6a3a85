#pragma once

#include "tools/webservice/model/ModelXml.h"
#include "tools/webservice/model/ServiceModel.h"
#include "tools/webservice/server/WebServiceConfig.h"

#include <string>

namespace webservice {

// What the request handlers share: the model and where the service is.
struct ServiceContext
{
    ServiceModel &model;
    const WebServiceConfig &config;
    // Scheme and authority, e.g. "https://localhost:40123"; set when the
    // server has its port, before the first request.
    std::string baseUrl;

    ModelXml xml() const { return ModelXml(baseUrl); }
};

} // namespace webservice
