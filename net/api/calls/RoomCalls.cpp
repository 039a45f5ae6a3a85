/*
 * Reads the room side of the account from the server: the service list, the rooms with their
 * quota, a room's folder tree and revision, the upload state of a document, and a room refresh
 * request. Requests run through the shared ApiExchange, and answers go through the
 * VNetworkConnection's parser and log. The only state kept between calls is reportedRooms_, the
 * set of rooms already logged as unreadable, which getRooms renews each time it reads the whole
 * room list.
 */
#include "net/api/calls/RoomCalls.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiExchange.h"
#include "net/api/ApiValues.h"
#include "net/api/ServiceInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"

#include <QMap>
#include <QSet>

#include <tinyxml.h>

#include <memory>

namespace {

// Serializes an element for the error logs.
QString rootText(const TiXmlElement *element)
{
    return VXMLDocument::nodeToString(element);
}

} // namespace

RoomCalls::RoomCalls(VNetworkConnection &client, ApiExchange &exchange)
    : client_(client)
    , exchange_(exchange)
{}

VStatus RoomCalls::getServices(QList<QSharedPointer<ServiceInfo>> &services)
{
    const QString callName = QStringLiteral("VNetworkConnection::getServices");
    // Built with makeUrl instead of sessionRequest, and exchanged with false where the session
    // calls pass true.
    HttpRequest request(HttpMethod::Get, client_.makeUrl(QStringLiteral("api/services"), true));
    request.setAnswerToBuffer();
    VXMLDocument document;
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = exchange_.exchangeForXml(request, callName, false, document, answer);
    if (!status.isOk())
        return status;
    QList<QSharedPointer<ServiceInfo>> read;
    for (const TiXmlElement *service = document.root()->FirstChildElement("service"); service;
         service = service->NextSiblingElement("service")) {
        read.append(ServiceInfo::fromElement(service));
    }
    // The caller's list changes only once every service was read.
    services = read;
    return VStatus();
}

VStatus RoomCalls::getRooms(AccountContent *&content)
{
    const QString callName = QStringLiteral("VNetworkConnection::getRooms");
    HttpRequest request = exchange_.sessionRequest(HttpMethod::Get, QStringLiteral("api/rooms"));
    request.setAnswerToBuffer();
    VXMLDocument document;
    QSharedPointer<HttpAnswer> answer;
    VStatus status = exchange_.exchangeForXml(request, callName, true, document, answer);
    if (!status.isOk())
        return status;

    // Held by unique_ptr so each early return frees it; the caller gets ownership through release
    // only on success.
    auto read = std::make_unique<AccountContent>();
    // Both quota headers are read through stringToInt64 with a default of -1.
    read->setQuotaTransferred(
        stringToInt64(answer->header(QStringLiteral("X-Corvane-Quota-Transferred")), -1));
    read->setQuotaAllowed(
        stringToInt64(answer->header(QStringLiteral("X-Corvane-Quota-Allowed")), -1));
    const TiXmlElement *root = document.root();
    if (root->ValueStr() != "rooms") {
        client_.log(QStringLiteral("%1 error: no rooms in server result: %2")
                        .arg(callName, rootText(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    QMap<QString, QString> unreadable;
    for (const TiXmlElement *element = root->FirstChildElement("room"); element;
         element = element->NextSiblingElement("room")) {
        QSharedPointer<Room> room;
        QString problem;
        // A ServerError from readRoom marks just that room as unreadable: its id and problem are
        // kept and the loop goes on, so the other rooms still arrive. Any other failure ends the
        // whole call.
        status = client_.answerParser().readRoom(element, room, problem);
        if (status.code() == VStatus::ServerError) {
            // Keyed by the id text, so two unreadable rooms with the same id, an empty one
            // included, keep only the later problem.
            unreadable.insert(VXMLDocument::childText(element, QStringLiteral("id")), problem);
            continue;
        }
        if (!status.isOk())
            return status;
        read->addRoom(room);
    }
    reportUnreadableRooms(unreadable);
    const QList<QString> ids = unreadable.keys();
    // The skipped ids go with the content as its set of unreadable rooms.
    read->setUnreadableRooms(QSet<QString>(ids.begin(), ids.end()));
    content = read.release();
    return VStatus();
}

// Each room is told once for as long as it stays unreadable: the room checks
// come every few minutes.
void RoomCalls::reportUnreadableRooms(const QMap<QString, QString> &problems)
{
    for (auto it = problems.cbegin(); it != problems.cend(); ++it) {
        // Rooms logged by the previous call are passed over; only new problems are logged.
        if (reportedRooms_.contains(it.key()))
            continue;
        client_.log(QStringLiteral("VNetworkConnection::getRooms warning: left out a room that "
                                   "cannot be read, the other rooms sync: %1")
                        .arg(it.value()));
    }
    const QList<QString> ids = problems.keys();
    // The set is replaced, not merged, so a room that recovers and fails again is logged anew:
    // calls with {A, B}, then {B}, then {A, B} log A and B, then nothing, then A.
    reportedRooms_ = QSet<QString>(ids.begin(), ids.end());
}

VStatus RoomCalls::refreshRoom(const QString &roomId, bool manual)
{
    HttpRequest request = exchange_.sessionRequest(
        HttpMethod::Get, QStringLiteral("api/rooms/%1/synchronize").arg(roomId));
    // manual=1 is sent only for a manual refresh.
    if (manual)
        request.setFields({{QStringLiteral("manual"), QStringLiteral("1")}});
    request.setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    // Only the status is returned; the answer is not read.
    return exchange_.exchange(request, QStringLiteral("VNetworkConnection::refreshRoom"), true,
                              answer);
}

bool RoomCalls::isUploadInProgress(const QString &roomId, const QString &documentId)
{
    HttpRequest request = exchange_.sessionRequest(
        HttpMethod::Get, QStringLiteral("api/rooms/%1/documents/%2").arg(roomId, documentId));
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchange_.exchangeForRoot(
        request, QStringLiteral("VNetworkConnection::isUploadInProgress"), document);
    const TiXmlElement *root = document.root();
    // Any failed request is answered true, the same as an upload still running.
    if (!status.isOk())
        return true;

    const TiXmlElement *revisions = root->FirstChildElement("document_revisions");
    // Versions that are missing, not numbers or not above 0 read as 0 or less and are passed over;
    // on equal versions the first one wins.
    int newestVersion = 0;
    QString newestState;
    for (const TiXmlElement *revision =
             revisions ? revisions->FirstChildElement("document_revision") : nullptr;
         revision; revision = revision->NextSiblingElement("document_revision")) {
        const int version =
            VXMLDocument::childText(revision, QStringLiteral("version")).toInt(nullptr, 10);
        if (version > newestVersion) {
            newestVersion = version;
            newestState =
                VXMLDocument::childText(revision, QStringLiteral("upload_to_service_status"));
        }
    }
    // Every state but these two counts as in progress, the empty state of a document without
    // revisions too. Versions 1 failed, 3 pending and 2 successfully uploaded give version 3 and
    // so true.
    return newestState != QLatin1String("successfully uploaded") &&
           newestState != QLatin1String("failed");
}

VStatus RoomCalls::getFolders(const QSharedPointer<Room> &room)
{
    const QString callName = QStringLiteral("VNetworkConnection::getFolders");
    // room must not be null; its id names the room to read.
    HttpRequest request =
        exchange_.sessionRequest(HttpMethod::Get, QStringLiteral("api/rooms/%1").arg(room->id()));
    request.setFields({{QStringLiteral("count"), QStringLiteral("1")},
                       {QStringLiteral("page"), QStringLiteral("1")}});
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchange_.exchangeForRoot(request, callName, document);
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;

    // The answer must have a <room> root with a <content> child; otherwise the answer text is
    // logged and ServerError returned.
    if (root->ValueStr() != "room") {
        client_.log(
            QStringLiteral("%1 error: no room in server result: %2").arg(callName, rootText(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    const TiXmlElement *content = root->FirstChildElement("content");
    if (!content) {
        client_.log(QStringLiteral("%1 error: no content in server result: %2")
                        .arg(callName, rootText(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    for (const TiXmlElement *folder = content->FirstChildElement("folder"); folder;
         folder = folder->NextSiblingElement("folder")) {
        // The first folder that fails becomes ServerError, whatever code parseFolders gave.
        if (!client_.answerParser().parseFolders(folder, room->rootFolder()).isOk())
            return VStatus(VStatus::ServerError, QString());
    }
    const qint64 revision =
        stringToInt64(VXMLDocument::childText(root, QStringLiteral("revision")), -1);
    // A missing or unreadable revision reads as -1 and leaves the room untouched; only a different
    // value of 0 or more is stored and logged.
    if (revision >= 0 && revision != room->revision()) {
        client_.log(QStringLiteral("%1 info: the room revision changed").arg(callName));
        room->setRevision(revision);
    }
    return VStatus();
}
