// Folder changes on the server and the posting of the log's tail.
#include "net/api/VNetworkConnection.h"

#include "core/base/Logger.h"
#include "core/model/Folder.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/http/HttpConnection.h"

#include <QFile>
#include <QMutexLocker>
#include <tinyxml.h>

namespace {
// Where a folder or document is moved to: the top level of a room, or a folder.
QString targetSegment(int targetKind)
{
    // Only kind 2 gives the room segment; every other value, 1 or an unknown one alike, gives
    // folder.
    return targetKind == 2 ? QStringLiteral("room") : QStringLiteral("folder");
}
} // namespace

VStatus VNetworkConnection::addFolder(const QString &name, QString roomId, QString parentId,
                                      int parentType, QSharedPointer<Folder> &folder)
{
    // Cleared first, so each failing return below leaves the caller holding null.
    folder.reset();
    const QString callName = QStringLiteral("VNetworkConnection::addFolder");
    HttpRequest request = sessionRequest(
        HttpMethod::Post, QStringLiteral("api/rooms/%1/folders").arg(roomId), secure_);
    QMap<QString, QString> fields{{QStringLiteral("folder[name]"), name}};
    // Only parentType 1 sends a parent id; with any other value, 2 for the room's top level
    // included, the server gets the name alone.
    if (parentType == 1)
        fields.insert(QStringLiteral("folder[parent_id]"), parentId);
    request.setFields(fields);
    request.setAnswerToBuffer();

    QSharedPointer<HttpAnswer> answer;
    VStatus status = exchange(request, callName, true, answer);
    // A 422 that the exchange reports as UnknownError is a refusal whose body still holds the
    // server's reasons, so it goes on to parsing instead of returning here; every other failure
    // returns its status as is.
    const bool refused = answer && answer->code() == 422 && status.code() == VStatus::UnknownError;
    if (!status.isOk() && !refused)
        return status;
    VXMLDocument document;
    const VStatus parsed = parseXmlAnswer(document, answer, callName, status);
    // Only a ServerError from parsing stops the call here; other codes fall through to the root.
    if (parsed.code() == VStatus::ServerError)
        return parsed;
    const TiXmlElement *root = document.root();
    if (refused)
        return parseErrorElement(AnswerParser::errorCode(root->FirstChildElement("errors")));

    QSharedPointer<Folder> created;
    status = parser_->parseOneFolder(root, created);
    if (!status.isOk())
        return status;
    // The parent is set from the arguments, not from the answer, and parentId is stored even for a
    // parentType other than 1, when it was not sent.
    created->setParentType(parentType);
    created->setParentId(parentId);
    folder = created;
    return VStatus();
}

VStatus VNetworkConnection::deleteFolder(QString roomId, QString folderId)
{
    HttpRequest request =
        sessionRequest(HttpMethod::Delete,
                       QStringLiteral("api/rooms/%1/folders/%2").arg(roomId, folderId), secure_);
    QSharedPointer<HttpAnswer> answer;
    // Only the status matters; the answer body is not read.
    return exchange(request, QStringLiteral("VNetworkConnection::deleteFolder"), true, answer);
}

VStatus VNetworkConnection::renameFolder(QString roomId, QString folderId, const QString &newName,
                                         QSharedPointer<Folder> &folder)
{
    folder.reset();
    HttpRequest request = sessionRequest(
        HttpMethod::Put, QStringLiteral("api/rooms/%1/folders/%2").arg(roomId, folderId), secure_);
    request.setFields({{QStringLiteral("folder[name]"), newName}});
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status =
        exchangeForRoot(request, QStringLiteral("VNetworkConnection::renameFolder"), document);
    // root is taken before the status check but only used after it.
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;
    return parser_->parseOneFolder(root, folder);
}

VStatus VNetworkConnection::moveFolder(QString folderId, QString roomId, QString destinationId,
                                       int destinationType, QSharedPointer<Folder> &folder)
{
    folder.reset();
    // With roomId 7, folderId 12, destinationType 2 and destinationId 7 the path is
    // api/rooms/7/folders/12/move_to/room/7.
    const QString path = QStringLiteral("api/rooms/%1/folders/%2/move_to/%3/%4")
                             .arg(roomId, folderId, targetSegment(destinationType), destinationId);
    HttpRequest request = sessionRequest(HttpMethod::Put, path, secure_);
    // The destination lives in the path alone; the body is a fixed value that does not depend on
    // the arguments.
    request.setData(QByteArrayLiteral("scissors"));
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status =
        exchangeForRoot(request, QStringLiteral("VNetworkConnection::moveFolder"), document);
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;
    return parser_->parseOneFolder(root, folder);
}

VStatus VNetworkConnection::uploadLog(qint64 maxBytes)
{
    // The mutex is held across reading the file and the whole post.
    QMutexLocker locker(&mutex_);
    // Without a logger the name is empty and the call ends with LocalFileError before any request.
    QFile file(logger_ ? logger_->path() : QString());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return VStatus(VStatus::LocalFileError, QString());
    const qint64 size = file.size();
    // Only the last maxBytes bytes are kept: a 5000-byte log with maxBytes 1000 seeks to 4000 and
    // reads bytes 4000 to 4999, while a file no larger than maxBytes is read whole from the start.
    if (size > maxBytes)
        file.seek(size - maxBytes);
    const QByteArray tail = file.read(maxBytes);
    file.close();

    HttpRequest request =
        sessionRequest(HttpMethod::Post, QStringLiteral("api/error_logs"), secure_);
    // The cut can land inside a multibyte UTF-8 character; fromUtf8 turns such a broken start into
    // a replacement character.
    request.setFields({{QStringLiteral("error_log[trace]"), QString::fromUtf8(tail)}});
    QSharedPointer<HttpAnswer> answer;
    return exchange(request, QStringLiteral("VNetworkConnection::uploadLog"), true, answer);
}
