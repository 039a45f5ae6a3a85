/*
 * Carries out the steps that single-shot and multipart uploads share. Content goes to S3 through
 * the S3Sender, with the proxy read from the settings on every call. The service's closing XML
 * answer becomes either a document or the status of its error element, through the client's
 * parsers.
 */
#include "net/api/transfers/UploadChannel.h"

#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3Sender.h"

#include <QNetworkProxy>
#include <tinyxml.h>

UploadChannel::UploadChannel(VNetworkConnection &client, S3Sender &s3, const Conf *conf)
    : client_(client)
    , s3_(s3)
    , conf_(conf)
{}

QNetworkProxy UploadChannel::proxy() const
{
    // Without settings the proxy is an explicit NoProxy, not Qt's DefaultProxy.
    return conf_ ? conf_->proxy() : QNetworkProxy(QNetworkProxy::NoProxy);
}

VStatus UploadChannel::send(const QString &path, const QString &filename,
                            const S3UploadPolicy &policy)
{
    return s3_.send(proxy(), path, filename, policy);
}

VStatus UploadChannel::sendPart(const S3PartRequest &part, QIODevice &body, QString &etag)
{
    return s3_.sendPart(proxy(), part, body, etag);
}

VStatus UploadChannel::readAnswer(const QString &callName, const QString &roomId,
                                  const QSharedPointer<HttpAnswer> &answer, VStatus &status,
                                  QSharedPointer<File> &document)
{
    VXMLDocument xml;
    // parseXmlAnswer fills xml and status; its own result is returned only when the answer has no
    // root element.
    const VStatus parsed = client_.parseXmlAnswer(xml, answer, callName, status);
    const TiXmlElement *root = xml.root();
    if (!root)
        return parsed;
    // A root other than "upload" is an error that carries no code.
    if (root->ValueStr() != "upload")
        return client_.parseErrorElement(std::nullopt);
    const TiXmlElement *created = root->FirstChildElement("successfully_created");
    const TiXmlElement *element = created ? created->FirstChildElement("document") : nullptr;
    if (element)
        return client_.answerParser().parseDocumentWithRevision(element, roomId, document);
    // Without a created document, the code is looked up under failed, document_revision, errors; a
    // missing step leaves errors null, and errorCode gets that null.
    const TiXmlElement *errors = root->FirstChildElement("failed");
    errors = errors ? errors->FirstChildElement("document_revision") : nullptr;
    errors = errors ? errors->FirstChildElement("errors") : nullptr;
    return client_.parseErrorElement(AnswerParser::errorCode(errors));
}
