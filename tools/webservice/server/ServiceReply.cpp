/*
 * Builds the replies handlers return. xml sets the status and body and keeps the default XML
 * content type. refused and error wrap a code or a text in an XML document written by XmlWriter.
 * empty clears the content type. setHeader replaces a header of the same name, compared without
 * regard to case, or else appends one.
 */
#include "tools/webservice/server/ServiceReply.h"

#include "tools/webservice/model/XmlWriter.h"

#include <strings.h>

namespace webservice {

ServiceReply ServiceReply::xml(std::string document, int status)
{
    ServiceReply reply;
    reply.status = status;
    reply.body = std::move(document);
    return reply;
}

ServiceReply ServiceReply::empty(int status)
{
    ServiceReply reply;
    reply.status = status;
    // With both body and contentType empty, the server's writeReply sets no content at all.
    reply.contentType.clear();
    return reply;
}

ServiceReply ServiceReply::refused(const std::string &code, const std::string &root)
{
    XmlWriter xml;
    xml.open(root).open("errors").leaf("code", code);
    return ServiceReply::xml(xml.document(), 422);
}

ServiceReply ServiceReply::badRequest(const std::string &why)
{
    return error(400, why);
}

ServiceReply ServiceReply::notFound()
{
    return error(404, "not found");
}

ServiceReply ServiceReply::error(int status, const std::string &text)
{
    XmlWriter xml;
    xml.leaf("error", text);
    return ServiceReply::xml(xml.document(), status);
}

void ServiceReply::setHeader(const std::string &name, const std::string &value)
{
    for (auto &[key, old] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            old = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

} // namespace webservice
