#pragma once

#include "tools/webservice/server/ServiceRequest.h"

#include <string>

namespace webservice {

// What a handler answers.
struct ServiceReply
{
    int status = 200;
    NamedValues headers;
    std::string body;
    std::string contentType = "application/xml; charset=utf-8";

    static ServiceReply xml(std::string document, int status = 200);
    // An answer without a body.
    static ServiceReply empty(int status);
    // A refusal: 422 and the error code inside root/errors/code.
    static ServiceReply refused(const std::string &code, const std::string &root = "hash");
    // A refusal of a request the service does not understand (400).
    static ServiceReply badRequest(const std::string &why);
    static ServiceReply notFound();
    // Any other failure: the status and an error element with the text.
    static ServiceReply error(int status, const std::string &text);

    void setHeader(const std::string &name, const std::string &value);
};

} // namespace webservice
