/*
 * Serves two session-only routes for client log uploads. The GET records a new file in the store
 * and answers with a signed S3 POST policy, so the client uploads straight to the bucket. The POST
 * is called once the client reports the upload done: it reads the object back from S3 by the
 * stored key and hands its content to the store. The id the first route returns is the one the
 * second takes in its path.
 */
#include "tools/webcontent/ClientLogRoutes.h"

#include "tools/webcontent/ClientLogStore.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"

#include "tools/webservice/model/XmlWriter.h"
#include "tools/webservice/server/WireText.h"

#include <QDateTime>

using webservice::Access;
using webservice::ServiceReply;
using webservice::ServiceRequest;
using webservice::XmlWriter;

namespace {
// A missing query item reads as an empty string, so it fails the same checks as an empty value.
std::string queryValue(const ServiceRequest &request, const std::string &name)
{
    const std::string *value = request.queryItem(name);
    return value != nullptr ? *value : std::string();
}
} // namespace

ClientLogRoutes::ClientLogRoutes(ClientLogStore &store, const S3Client &s3, const S3Signer &signer)
    : store_(store)
    , s3_(s3)
    , signer_(signer)
{}

void ClientLogRoutes::registerRoutes(webservice::Router &router)
{
    // Both handlers capture this, so this object must outlive the router's use of them.
    router.add("client_log_files.new", "GET", "/corvane/api/client_log_files/new", Access::Session,
               [this](ServiceRequest &request) { return newSlot(request); });
    router.add("client_log_files.upload_completed", "POST",
               "/corvane/api/client_log_files/{}/upload_completed", Access::Session,
               [this](ServiceRequest &request) { return completed(request); });
}

ServiceReply ClientLogRoutes::newSlot(ServiceRequest &request)
{
    const std::string filename = queryValue(request, "filename");
    const std::string logType = queryValue(request, "log_type");
    const auto size = webservice::parseInteger(queryValue(request, "size"));
    // Refuses an empty filename, a size that does not parse or is negative, and any log_type other
    // than crashdump or log; a size of 0 is accepted.
    if (filename.empty() || !size || *size < 0 || (logType != "crashdump" && logType != "log")) {
        return ServiceReply::refused("MissingParameter");
    }
    const auto file =
        store_.create(QString::fromStdString(filename), QString::fromStdString(logType), *size);
    // The policy is signed over the configured bucket and the key the store gave the new file.
    const S3Signer::PostPolicy policy = signer_.postPolicy(s3_.endpoint().bucket, file.key);
    XmlWriter xml;
    xml.open("hash")
        .open("client-log-file")
        .leaf("id", file.id)
        .open("policy")
        .leaf("s3bucket", s3_.endpoint().bucket.toStdString())
        .leaf("key", file.key.toStdString())
        .leaf("s3accesskey", signer_.accessKeyId().toStdString())
        .leaf("policy", policy.policy.toStdString())
        .leaf("sig", policy.signature.toStdString());
    return ServiceReply::xml(xml.document());
}

ServiceReply ClientLogRoutes::completed(ServiceRequest &request)
{
    // argument(0) is the {} segment of the path; an id that does not parse and an id the store
    // does not know both answer not found.
    const auto id = webservice::parseInteger(request.argument(0));
    const auto file = id ? store_.find(*id) : std::nullopt;
    if (!file) {
        return ServiceReply::notFound();
    }
    // The content is fetched from S3 rather than taken from the request; if the object is absent,
    // the store is left unchanged.
    const std::optional<QByteArray> content = s3_.object(file->key);
    if (!content) {
        return ServiceReply::refused("UploadNotFound");
    }
    store_.complete(file->id, *content);
    // A 201 with an empty body tells the client the completion was recorded.
    return ServiceReply::empty(201);
}
