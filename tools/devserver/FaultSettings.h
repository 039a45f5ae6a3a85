#pragma once

#include <string>

namespace webservice {
class FaultInjector;
class WebServiceControl;
class WebServiceServer;
} // namespace webservice

class AdminRequest;
class ContentService;

// The admin port's fault routes: misbehaviours of the double's routes, of
// the content service and of the S3 front clients reach S3 through.
class FaultSettings
{
public:
    // s3Faults: those of the S3 front, when there is one.
    FaultSettings(webservice::WebServiceServer &service, webservice::WebServiceControl &control,
                  ContentService &content, webservice::FaultInjector *s3Faults);

    // A fault for one route; throws the reason it is refused.
    std::string add(const AdminRequest &request);
    // Each of these answers a whole text and refuses nothing.
    std::string clear();
    std::string setContentFaults(const AdminRequest &request);

private:
    bool knownRoute(const std::string &name) const;

    webservice::WebServiceServer &service_;
    webservice::WebServiceControl &control_;
    ContentService &content_;
    webservice::FaultInjector *s3Faults_;
};
