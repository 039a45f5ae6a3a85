/*
 * Admin handlers that switch misbehaviours on and off in three places: route faults held by the
 * control side, the content service's ContentFaults flags, and the S3 front's FaultInjector when
 * one was given. add checks the route name against the server's router before injecting the fault.
 * clear resets all three places. setContentFaults changes only what the request names.
 */
#include "tools/devserver/FaultSettings.h"

#include "tools/devserver/AdminRefusal.h"
#include "tools/devserver/AdminRequest.h"
#include "tools/peers/S3FaultFront.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <algorithm>

FaultSettings::FaultSettings(webservice::WebServiceServer &service,
                             webservice::WebServiceControl &control, ContentService &content,
                             webservice::FaultInjector *s3Faults)
    : service_(service)
    , control_(control)
    , content_(content)
    , s3Faults_(s3Faults)
{}

std::string FaultSettings::add(const AdminRequest &request)
{
    const std::string route = request.required("route");
    // Only a route the router lists by name can take a fault; any other name is refused with that
    // name.
    if (!knownRoute(route)) {
        throw AdminRefusal::unknownRoute(route);
    }
    webservice::Fault fault = request.fault();
    // Without "times", the fault keeps the count request.fault() gave it.
    if (request.has("times")) {
        fault.forTimes(request.number("times"));
    }
    control_.inject(route, fault);
    return "injected";
}

std::string FaultSettings::clear()
{
    control_.clearFaults();
    ContentFaults &faults = content_.faults();
    faults.pseudoDownloads = false;
    // s3Faults_ may be null when there is no S3 front.
    if (s3Faults_) {
        s3Faults_->clear();
    }
    faults.missingParts = 0;
    return "cleared\n";
}

std::string FaultSettings::setContentFaults(const AdminRequest &request)
{
    ContentFaults &faults = content_.faults();
    if (request.has("pseudo_downloads")) {
        faults.pseudoDownloads = request.text("pseudo_downloads") == "1";
    }
    const int refusals = request.leadingNumber("refuse_filename");
    // A "refuse_filename" value of 0, a negative value or no value injects nothing; a positive
    // count refuses that many uploads.
    if (refusals > 0 && s3Faults_) {
        s3Faults_->inject(S3FaultFront::Upload, S3FaultFront::filenameRefusal().forTimes(refusals));
    }
    // missing_parts changes only when the parameter is present.
    if (request.has("missing_parts")) {
        faults.missingParts = request.leadingNumber("missing_parts");
    }
    return "set\n";
}

bool FaultSettings::knownRoute(const std::string &name) const
{
    const auto &routes = service_.router().routes();
    return std::any_of(routes.begin(), routes.end(),
                       [&](const webservice::Route &route) { return route.name == name; });
}
