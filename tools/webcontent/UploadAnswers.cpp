/*
 * Shapes the replies of the upload calls. Refusals become a 422 XML document nested under the
 * element chain each call uses. A completion checks the object S3 holds before the model makes a
 * document from it.
 */
#include "tools/webcontent/UploadAnswers.h"

#include "tools/webcontent/S3Client.h"

#include "tools/webservice/model/XmlWriter.h"

#include <QCryptographicHash>

using webservice::ServiceReply;
using webservice::XmlWriter;

namespace {
ServiceReply refuse(const ContentModel::Refusal &refusal, const std::vector<std::string> &chain,
                    bool errorElement)
{
    // Any status other than 422 gets no body, only the status.
    if (refusal.status != 422) {
        return ServiceReply::empty(refusal.status);
    }
    XmlWriter xml;
    for (const std::string &name : chain) {
        xml.open(name);
    }
    xml.open("errors");
    if (errorElement) {
        // Completions leave out this wrapper, so their code sits directly under errors.
        xml.open("error");
    }
    xml.leaf("code", refusal.code);
    return ServiceReply::xml(xml.document(), 422);
}
} // namespace

ServiceReply UploadAnswers::refusePolicy(const ContentModel::Refusal &refusal)
{
    return refuse(refusal, {"hash", "first"}, true);
}

ServiceReply UploadAnswers::refuseMultipart(const ContentModel::Refusal &refusal)
{
    return refuse(refusal, {"hash"}, true);
}

ServiceReply UploadAnswers::refuseCompletion(const ContentModel::Refusal &refusal)
{
    return refuse(refusal, {"upload", "failed", "document_revision"}, false);
}

ServiceReply UploadAnswers::complete(ContentModel &model, const S3Client &s3,
                                     const webservice::ServiceRequest &request,
                                     const ContentModel::UploadTarget &target, const QString &key)
{
    // object retries while s3rver is still writing, so an empty result here means the object is
    // absent or never matched its ETag.
    const std::optional<QByteArray> content = s3.object(key);
    if (!content) {
        return refuseCompletion({422, "UploadNotFound"});
    }
    if (content->size() != target.size) {
        return refuseCompletion({422, "SizeMismatch"});
    }
    // The model records the SHA-1 hex digest of the bytes S3 actually holds, not any value the
    // client sends.
    const std::string sha1 =
        QCryptographicHash::hash(*content, QCryptographicHash::Sha1).toHex().toStdString();
    auto created = model.createFromUpload(request, target, sha1, key.toStdString());
    // The model answers either with a refusal or with the text placed inside successfully_created.
    if (const auto *refusal = std::get_if<ContentModel::Refusal>(&created)) {
        return refuseCompletion(*refusal);
    }
    return ServiceReply::xml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><upload><successfully_created>" +
        std::get<std::string>(created) + "</successfully_created></upload>");
}
