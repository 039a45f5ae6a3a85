// Session check, service list, room list, room refresh, forwarding check and
// folder tree of the room client.
#include "net/api/VNetworkConnection.h"

#include "core/base/LogRedaction.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiStatus.h"
#include "net/api/ApiValues.h"
#include "net/api/ServiceInfo.h"
#include "net/http/HttpConnection.h"

#include <QMutexLocker>
#include <tinyxml.h>

#include <memory>

namespace {
// Seconds, as used with addSecs below: a successful check is trusted for ten minutes.
constexpr qint64 TokenCheckInterval = 600;

// Serializes an answer element for the error logs below.
QString rootText(const TiXmlElement *element)
{
    return VXMLDocument::nodeToString(element);
}
} // namespace

VStatus VNetworkConnection::IsTokenValid()
{
    // The lock stays held through tokenCheckRequest, which writes lastTokenCheck_ and may clear
    // the authentication.
    QMutexLocker locker(&mutex_);
    // Without a credential the session counts as lost and no request is sent.
    if (credential_.isEmpty())
        return VStatus(VStatus::AuthLost, QString());
    const QDateTime now = currentTime();
    // A check younger than the interval is trusted without a request: checked at 10:00:00, a call
    // at 10:09:59 returns OK at once, while one at 10:10:00 asks the server.
    if (lastTokenCheck_.isValid() && now < lastTokenCheck_.addSecs(TokenCheckInterval))
        return VStatus();
    return tokenCheckRequest(now);
}

// Asks the server whether the session is still accepted and turns the answer into one of three
// outcomes: 200 renews the cache time, an overload code is passed on as its own status with the
// session kept, and any other code drops the session.
VStatus VNetworkConnection::tokenCheckRequest(const QDateTime &checkTime)
{
    const QString callName = QStringLiteral("VNetworkConnection::IsTokenValid");
    // Always sent with secure set true, whatever secure_ holds.
    HttpRequest request = sessionRequest(HttpMethod::Get, QStringLiteral("api/sessions"), true);
    QSharedPointer<HttpAnswer> answer;
    // Runs straight through http_ rather than the exchange helpers, so the raw answer code is read
    // here.
    const VStatus status = http_->Execute(&request, answer);
    if (!status.isOk() || !answer) {
        log(QStringLiteral("%1 error: could not execute request").arg(callName));
        return status;
    }
    if (answer->code() == 200) {
        // The time stored is the one taken before the request, so the ten minutes run from the
        // start of this check.
        lastTokenCheck_ = checkTime;
        return VStatus();
    }
    // An overloaded service says nothing about the session: signing the user
    // out for it would only add sign-ins to the load.
    if (ApiStatus::isOverloadCode(answer->code())) {
        log(QStringLiteral("%1 warning: server overloaded, code=%2")
                .arg(callName, QString::number(answer->code())));
        // lastTokenCheck_ is left as it was; it is already out of date when a request is made, so
        // the next call checks again.
        return ApiStatus::forHttpCode(answer->code());
    }
    // Forgetting the last check makes the next call ask the server rather than trust the cache.
    lastTokenCheck_ = QDateTime();
    clearAuth();
    return VStatus(VStatus::AuthLost, QString());
}

VStatus VNetworkConnection::getServices(QList<QSharedPointer<ServiceInfo>> &services)
{
    QMutexLocker locker(&mutex_);
    const QString callName = QStringLiteral("VNetworkConnection::getServices");
    // Built with makeUrl rather than sessionRequest, and exchanged with false where the session
    // calls pass true.
    HttpRequest request(HttpMethod::Get, makeUrl(QStringLiteral("api/services"), true));
    request.setAnswerToBuffer();
    VXMLDocument document;
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = exchangeForXml(request, callName, false, document, answer);
    if (!status.isOk())
        return status;
    QList<QSharedPointer<ServiceInfo>> read;
    for (const TiXmlElement *service = document.root()->FirstChildElement("service"); service;
         service = service->NextSiblingElement("service")) {
        read.append(ServiceInfo::fromElement(service));
    }
    // The caller's list is replaced only after the whole answer was read; on failure it keeps its
    // old contents.
    services = read;
    return VStatus();
}

VStatus VNetworkConnection::getRooms(AccountContent *&content)
{
    QMutexLocker locker(&mutex_);
    const QString callName = QStringLiteral("VNetworkConnection::getRooms");
    HttpRequest request = sessionRequest(HttpMethod::Get, QStringLiteral("api/rooms"), secure_);
    request.setAnswerToBuffer();
    VXMLDocument document;
    QSharedPointer<HttpAnswer> answer;
    VStatus status = exchangeForXml(request, callName, true, document, answer);
    if (!status.isOk())
        return status;

    // The unique_ptr frees the partial result on every early return; content is set only on
    // success, with ownership passing to the caller through release.
    auto read = std::make_unique<AccountContent>();
    // Both quota headers are read through stringToInt64 with a default of -1.
    read->setQuotaTransferred(
        stringToInt64(answer->header(QStringLiteral("X-Corvane-Quota-Transferred")), -1));
    read->setQuotaAllowed(
        stringToInt64(answer->header(QStringLiteral("X-Corvane-Quota-Allowed")), -1));
    const TiXmlElement *root = document.root();
    if (root->ValueStr() != "rooms") {
        log(QStringLiteral("%1 error: no rooms in server result: %2")
                .arg(callName, rootText(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    for (const TiXmlElement *element = root->FirstChildElement("room"); element;
         element = element->NextSiblingElement("room")) {
        QSharedPointer<Room> room;
        // The first room that fails to parse ends the whole call with its status, and no partial
        // list reaches the caller.
        status = parser_->parseOneRoom(element, room);
        if (!status.isOk())
            return status;
        read->addRoom(room);
    }
    content = read.release();
    return VStatus();
}

VStatus VNetworkConnection::refreshRoom(QString roomId, bool manual)
{
    QMutexLocker locker(&mutex_);
    HttpRequest request = sessionRequest(
        HttpMethod::Get, QStringLiteral("api/rooms/%1/synchronize").arg(roomId), secure_);
    // manual=1 is the only field; an automatic refresh sends none.
    if (manual)
        request.setFields({{QStringLiteral("manual"), QStringLiteral("1")}});
    request.setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    // The answer is buffered but only the status is returned.
    return exchange(request, QStringLiteral("VNetworkConnection::refreshRoom"), true, answer);
}

// Answers whether the newest revision of a document is still being handed to the service; a failed
// request returns true, the same as an upload still under way.
bool VNetworkConnection::isUploadInProgress(QString roomId, QString documentId)
{
    QMutexLocker locker(&mutex_);
    HttpRequest request = sessionRequest(
        HttpMethod::Get, QStringLiteral("api/rooms/%1/documents/%2").arg(roomId, documentId),
        secure_);
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchangeForRoot(
        request, QStringLiteral("VNetworkConnection::isUploadInProgress"), document);
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return true;

    const TiXmlElement *revisions = root->FirstChildElement("document_revisions");
    // Starting at 0 passes over revisions whose version is missing, not a number or not above 0,
    // since toInt gives 0 for the first two; on equal versions the first one seen wins.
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
    // Any state but the two final ones counts as in progress, the empty one too, so a document
    // with no revisions returns true. With versions 1 failed, 3 pending and 2 successfully
    // uploaded, version 3 wins and the result is true.
    return newestState != QLatin1String("successfully uploaded") &&
           newestState != QLatin1String("failed");
}

VStatus VNetworkConnection::getFolders(QSharedPointer<Room> room)
{
    QMutexLocker locker(&mutex_);
    const QString callName = QStringLiteral("VNetworkConnection::getFolders");
    // room must not be null; its id names the room to read.
    HttpRequest request =
        sessionRequest(HttpMethod::Get, QStringLiteral("api/rooms/%1").arg(room->id()), secure_);
    request.setFields({{QStringLiteral("count"), QStringLiteral("1")},
                       {QStringLiteral("page"), QStringLiteral("1")}});
    request.setAnswerToBuffer();
    VXMLDocument document;
    const VStatus status = exchangeForRoot(request, callName, document);
    const TiXmlElement *root = document.root();
    if (!status.isOk())
        return status;

    // The answer must be a <room> root with a <content> child; either one missing is logged with
    // the answer text and reported as ServerError.
    if (root->ValueStr() != "room") {
        log(QStringLiteral("%1 error: no room in server result: %2").arg(callName, rootText(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    const TiXmlElement *content = root->FirstChildElement("content");
    if (!content) {
        log(QStringLiteral("%1 error: no content in server result: %2")
                .arg(callName, rootText(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    for (const TiXmlElement *folder = content->FirstChildElement("folder"); folder;
         folder = folder->NextSiblingElement("folder")) {
        // Each top-level <folder> is handed to parseFolders with the room's root folder; the first
        // failure becomes ServerError whatever code the parser gave.
        if (!parser_->parseFolders(folder, room->rootFolder()).isOk())
            return VStatus(VStatus::ServerError, QString());
    }
    const qint64 revision =
        stringToInt64(VXMLDocument::childText(root, QStringLiteral("revision")), -1);
    // A missing or unreadable revision, read as -1, leaves the room's revision alone; only a
    // different value of 0 or more replaces it.
    if (revision >= 0 && revision != room->revision()) {
        log(QStringLiteral("%1 info: the room revision changed").arg(callName));
        room->setRevision(revision);
    }
    return VStatus();
}
