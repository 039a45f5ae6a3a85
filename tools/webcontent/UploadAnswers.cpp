#include "tools/webcontent/UploadAnswers.h"

#include "tools/webcontent/S3Client.h"

#include <QCryptographicHash>
#include <QXmlStreamWriter>

#include <httplib.h>

namespace {
// Wraps <errors><code/></errors> or <errors><error><code/></error></errors>
// in the given chain of elements.
std::string errorXml(const QStringList &chain, bool errorElement, const QString &code)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    for (const QString &name : chain) {
        writer.writeStartElement(name);
    }
    writer.writeStartElement(QStringLiteral("errors"));
    if (errorElement) {
        writer.writeStartElement(QStringLiteral("error"));
    }
    writer.writeTextElement(QStringLiteral("code"), code);
    writer.writeEndDocument();
    return xml.toStdString();
}

void refuse(httplib::Response &response, const ContentModel::Refusal &refusal,
            const std::string &body)
{
    response.status = refusal.status;
    if (refusal.status == 422) {
        response.set_content(body, "application/xml");
    }
}
} // namespace

void UploadAnswers::refusePolicy(httplib::Response &response, const ContentModel::Refusal &refusal)
{
    refuse(response, refusal,
           errorXml({QStringLiteral("hash"), QStringLiteral("first")}, true, refusal.code));
}

void UploadAnswers::refuseMultipart(httplib::Response &response,
                                    const ContentModel::Refusal &refusal)
{
    refuse(response, refusal, errorXml({QStringLiteral("hash")}, true, refusal.code));
}

void UploadAnswers::refuseCompletion(httplib::Response &response,
                                     const ContentModel::Refusal &refusal)
{
    refuse(response, refusal,
           errorXml({QStringLiteral("upload"), QStringLiteral("failed"),
                     QStringLiteral("document_revision")},
                    false, refusal.code));
}

void UploadAnswers::complete(httplib::Response &response, ContentModel &model, const S3Client &s3,
                             qint64 user, const ContentModel::UploadTarget &target,
                             const QString &key)
{
    const std::optional<QByteArray> content = s3.object(key);
    if (!content) {
        refuseCompletion(response, {422, QStringLiteral("UploadNotFound")});
        return;
    }
    if (content->size() != target.size) {
        refuseCompletion(response, {422, QStringLiteral("SizeMismatch")});
        return;
    }
    const QString sha1 =
        QString::fromLatin1(QCryptographicHash::hash(*content, QCryptographicHash::Sha1).toHex());
    const ContentModel::Created created = model.createFromUpload(user, target, sha1, key);
    if (created.refusal) {
        refuseCompletion(response, *created.refusal);
        return;
    }
    response.set_content(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><upload><successfully_created>" +
            created.documentXml.toStdString() + "</successfully_created></upload>",
        "application/xml");
}
