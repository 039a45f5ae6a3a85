/*
 * Sends the folder requests of a room, adding, deleting, renaming and moving, and posts the end of
 * a log file. Every request is built by the shared ApiExchange and run through it; answers are
 * read by the VNetworkConnection's answer parser, and addFolder also uses the client's
 * parseXmlAnswer and parseErrorElement to turn a refused creation into a status. The object keeps
 * no state beyond the two references, which must outlive it.
 */
#include "net/api/calls/FolderCalls.h"

#include "core/model/Folder.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiExchange.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"

#include <QFile>
#include <tinyxml.h>

FolderCalls::FolderCalls(VNetworkConnection &client, ApiExchange &exchange)
    : client_(client)
    , exchange_(exchange)
{}

VStatus FolderCalls::addFolder(const QString &name, const QString &roomId, const QString &parentId,
                               int parentType, QSharedPointer<Folder> &folder)
{
    // Cleared first, so each failing return leaves the caller holding null.
    folder.reset();
    const QString callName = QStringLiteral("VNetworkConnection::addFolder");
    HttpRequest request = exchange_.sessionRequest(
        HttpMethod::Post, QStringLiteral("api/rooms/%1/folders").arg(roomId));
    QMap<QString, QString> fields{{QStringLiteral("folder[name]"), name}};
    // parentType 1 names a parent folder and sends its id; any other value sends the name alone.
    if (parentType == 1)
        fields.insert(QStringLiteral("folder[parent_id]"), parentId);
    request.setFields(fields);
    request.setAnswerToBuffer();

    QSharedPointer<HttpAnswer> answer;
    VStatus status = exchange_.exchange(request, callName, true, answer);
    // A 422 reported as UnknownError is a refusal with its reasons in the body: it is parsed
    // rather than returned, and the result comes from the code of the <errors> child.
    const bool refused = answer && answer->code() == 422 && status.code() == VStatus::UnknownError;
    if (!status.isOk() && !refused)
        return status;
    VXMLDocument document;
    const VStatus parsed = client_.parseXmlAnswer(document, answer, callName, status);
    // Only a ServerError from parsing ends the call here.
    if (parsed.code() == VStatus::ServerError)
        return parsed;
    const TiXmlElement *root = document.root();
    if (refused)
        return client_.parseErrorElement(
            AnswerParser::errorCode(root->FirstChildElement("errors")));

    QSharedPointer<Folder> created;
    status = client_.answerParser().parseOneFolder(root, created);
    if (!status.isOk())
        return status;
    // Parent type and id come from the arguments, not the answer, and parentId is stored even when
    // it was not sent.
    created->setParentType(parentType);
    created->setParentId(parentId);
    folder = created;
    return VStatus();
}

VStatus FolderCalls::deleteFolder(const QString &roomId, const QString &folderId)
{
    HttpRequest request = exchange_.sessionRequest(
        HttpMethod::Delete, QStringLiteral("api/rooms/%1/folders/%2").arg(roomId, folderId));
    QSharedPointer<HttpAnswer> answer;
    return exchange_.exchange(request, QStringLiteral("VNetworkConnection::deleteFolder"), true,
                              answer);
}

VStatus FolderCalls::renameFolder(const QString &roomId, const QString &folderId,
                                  const QString &newName, QSharedPointer<Folder> &folder)
{
    folder.reset();
    HttpRequest request = exchange_.sessionRequest(
        HttpMethod::Put, QStringLiteral("api/rooms/%1/folders/%2").arg(roomId, folderId));
    request.setFields({{QStringLiteral("folder[name]"), newName}});
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchange_.exchangeForRoot(
        request, QStringLiteral("VNetworkConnection::renameFolder"), document);
    // root is fetched before the check but only used once the exchange succeeded.
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;
    return client_.answerParser().parseOneFolder(root, folder);
}

VStatus FolderCalls::moveFolder(const QString &folderId, const QString &roomId,
                                const QString &destinationId, int destinationType,
                                QSharedPointer<Folder> &folder)
{
    folder.reset();
    // The destination travels only in the path, for example
    // api/rooms/7/folders/12/move_to/folder/30 for destinationType 1 and destinationId 30; the
    // body sent is fixed.
    const QString path = QStringLiteral("api/rooms/%1/folders/%2/move_to/%3/%4")
                             .arg(roomId, folderId, targetSegment(destinationType), destinationId);
    HttpRequest request = exchange_.sessionRequest(HttpMethod::Put, path);
    request.setData(QByteArrayLiteral("scissors"));
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchange_.exchangeForRoot(
        request, QStringLiteral("VNetworkConnection::moveFolder"), document);
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;
    return client_.answerParser().parseOneFolder(root, folder);
}

VStatus FolderCalls::uploadLog(const QString &logPath, qint64 maxBytes)
{
    // An empty logPath ends the call with LocalFileError before any request, as does a file that
    // will not open.
    QFile file(logPath);
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return VStatus(VStatus::LocalFileError, QString());
    const qint64 size = file.size();
    // Only the end is sent: a 5000-byte file with maxBytes 1000 is read from offset 4000, while a
    // file no larger than maxBytes is read whole.
    if (size > maxBytes)
        file.seek(size - maxBytes);
    const QByteArray tail = file.read(maxBytes);
    file.close();

    HttpRequest request =
        exchange_.sessionRequest(HttpMethod::Post, QStringLiteral("api/error_logs"));
    // The tail may start inside a UTF-8 sequence; fromUtf8 turns those broken bytes into
    // replacement characters.
    request.setFields({{QStringLiteral("error_log[trace]"), QString::fromUtf8(tail)}});
    QSharedPointer<HttpAnswer> answer;
    return exchange_.exchange(request, QStringLiteral("VNetworkConnection::uploadLog"), true,
                              answer);
}
