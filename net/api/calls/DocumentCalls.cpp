/*
 * Sends the rename, move, copy and delete requests for documents on the server. Requests are built
 * and run through the shared ApiExchange, while the VNetworkConnection supplies logging and its
 * answer parser; both are held by reference and must outlive the object. Move and copy go through
 * changeDocument and differ only in the verb segment and a fixed body, and updateFile copies the
 * answer's fields straight into the File it is given.
 */
#include "net/api/calls/DocumentCalls.h"

#include "core/base/LogRedaction.h"
#include "core/model/File.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiExchange.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"

#include <tinyxml.h>

DocumentCalls::DocumentCalls(VNetworkConnection &client, ApiExchange &exchange)
    : client_(client)
    , exchange_(exchange)
{}

VStatus DocumentCalls::updateFile(const QSharedPointer<File> &file, qint64 revisionId,
                                  const QString &documentId, const QString &roomId,
                                  const QString &filename)
{
    const QString callName = QStringLiteral("VNetworkConnection::updateFile");
    const QString path = QStringLiteral("api/rooms/%1/documents/%2/document_revisions/%3")
                             .arg(roomId, documentId, QString::number(revisionId));
    // A PUT to the revision path, for example api/rooms/7/documents/40/document_revisions/3 for
    // revision 3, with the new name as the only field.
    HttpRequest request = exchange_.sessionRequest(HttpMethod::Put, path);
    request.setFields({{QStringLiteral("document_revision[filename]"), filename}});
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchange_.exchangeForRoot(request, callName, document);
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;

    // file must not be null. Its fields are written before they are checked, so a rejected answer
    // still leaves them changed; missing text gives id 0, revision 0 and an empty name or url.
    file->setId(VXMLDocument::childText(root, QStringLiteral("id")).toLongLong());
    file->setFilename(VXMLDocument::childText(root, QStringLiteral("filename")));
    file->setRevision(VXMLDocument::childText(root, QStringLiteral("version")).toInt());
    // size is read with a default of -1 and the checksum is the hex text turned into bytes;
    // neither is part of the check below.
    file->setSize(stringToInt64(VXMLDocument::childText(root, QStringLiteral("size")), -1));
    file->setChecksum(
        QByteArray::fromHex(VXMLDocument::childText(root, QStringLiteral("checksum")).toUtf8()));
    file->setUrl(
        QUrl::fromEncoded(VXMLDocument::childText(root, QStringLiteral("url")).toLatin1()));
    // The answer counts as a document only with a nonzero id and revision and a non-empty filename
    // and url; otherwise the file's description, passed through LogRedaction, and the raw answer
    // are logged and ServerError is returned.
    if (file->id() != 0 && !file->filename().isEmpty() && file->revision() != 0 &&
        !file->url().isEmpty())
        return VStatus();
    client_.log(QStringLiteral("%1 error: invalid document parsed: %2, text=%3")
                    .arg(callName, LogRedaction::redact(File::toString(file, false)),
                         VXMLDocument::nodeToString(root)));
    return VStatus(VStatus::ServerError, QString());
}

VStatus DocumentCalls::changeDocument(const QString &callName, const QString &verb,
                                      const QByteArray &body, const QString &documentId,
                                      const QString &roomId, const QString &targetId,
                                      int targetKind, QSharedPointer<File> &document)
{
    // With roomId 7, documentId 40, verb copy_to, targetKind 1 and targetId 15 the path is
    // api/rooms/7/documents/40/copy_to/folder/15.
    const QString path = QStringLiteral("api/rooms/%1/documents/%2/%3/%4/%5")
                             .arg(roomId, documentId, verb, targetSegment(targetKind), targetId);
    HttpRequest request = exchange_.sessionRequest(HttpMethod::Put, path);
    request.setData(body);
    request.setAnswerToBuffer();
    VXMLDocument xml;
    const VStatus status = exchange_.exchangeForRoot(request, callName, xml);
    const TiXmlElement *root = xml.root();
    if (!status.isOk())
        return status;
    // The answer is read as a document together with its revision, under roomId.
    return client_.answerParser().parseDocumentWithRevision(root, roomId, document);
}

VStatus DocumentCalls::moveFile(const QString &documentId, const QString &roomId,
                                const QString &targetId, int targetKind,
                                QSharedPointer<File> &document)
{
    return changeDocument(QStringLiteral("VNetworkConnection::moveFile"), QStringLiteral("move_to"),
                          QByteArrayLiteral("rock"), documentId, roomId, targetId, targetKind,
                          document);
}

VStatus DocumentCalls::copyFile(const QString &documentId, const QString &roomId,
                                const QString &targetId, int targetKind,
                                QSharedPointer<File> &document)
{
    // Cleared first, so a request that fails before parsing leaves it null.
    document.reset();
    return changeDocument(QStringLiteral("VNetworkConnection::copyFile"), QStringLiteral("copy_to"),
                          QByteArrayLiteral("paper"), documentId, roomId, targetId, targetKind,
                          document);
}

VStatus DocumentCalls::deleteFile(const QString &roomId, const QString &documentId)
{
    HttpRequest request = exchange_.sessionRequest(
        HttpMethod::Delete, QStringLiteral("api/rooms/%1/documents/%2").arg(roomId, documentId));
    QSharedPointer<HttpAnswer> answer;
    // Only the status is returned; the answer is not read.
    return exchange_.exchange(request, QStringLiteral("VNetworkConnection::deleteFile"), true,
                              answer);
}
