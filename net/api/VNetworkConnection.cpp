#include "net/api/VNetworkConnection.h"

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/base/PathHelpers.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/ApiStatus.h"
#include "net/api/ApiValues.h"
#include "net/api/XmlAnswer.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3Sender.h"

#include <QMutexLocker>
#include <tinyxml.h>

namespace {

constexpr int MaxLoggedBody = 1024;
QString loggedBody(const QByteArray &body)
{
    return LogRedaction::redact(elideText(QString::fromUtf8(body), MaxLoggedBody));
}

} // namespace

VNetworkConnection::VNetworkConnection(Logger *logSink, Conf *settings, VPath *locations,
                                       const QString &host, bool verifySsl)
    : logger(logSink)
    , paths(locations)
    , conf(settings)
    , apiHost(host)
    , http(std::make_unique<HttpConnection>(logSink))
    , s3(std::make_unique<S3Sender>(locations, verifySsl, logSink))
    , parser(logSink)
{
    if (verifySsl && paths)
        http->setCaBundle(paths->caBundlePath());
    if (conf)
        s3->setServiceDomain(conf->s3Domain());
}

VNetworkConnection::~VNetworkConnection() = default;

void VNetworkConnection::setAuth(const QString &sessionCredential, bool secureSession,
                                 int sessionUserId)
{
    QMutexLocker locker(&mutex);
    credential = sessionCredential;
    secure = secureSession;
    userId = sessionUserId;
    http->resetHandle();
    lastTokenCheck = currentTime();
}

void VNetworkConnection::clearAuth()
{
    QMutexLocker locker(&mutex);
    http->resetHandle();
    credential.clear();
}

bool VNetworkConnection::hasSession() const
{
    QMutexLocker locker(&mutex);
    return !credential.isEmpty();
}

void VNetworkConnection::abort()
{
    http->abort();
    s3->abort();
}

void VNetworkConnection::setProgressCallback(void *userData, ProgressCallback callback)
{
    progressUserData = userData;
    progressCallback = callback;
    // The uploader only hands the pointer back to the callback.
    s3->setProgressCallback(static_cast<QObject *>(userData), callback);
}

bool VNetworkConnection::applyProxy()
{
    if (!conf)
        return false;
    http->setProxy(conf->proxy());
    return true;
}

QDateTime VNetworkConnection::currentTime() const
{
    return QDateTime::currentDateTimeUtc();
}

void VNetworkConnection::log(const QString &line) const
{
    if (logger)
        logger->log(line, 1);
}

QUrl VNetworkConnection::makeUrl(const QString &path, bool secureUrl)
{
    const bool httpsAllowed = conf ? conf->httpsAuth() : true;
    QUrl url;
    url.setScheme(secureUrl && httpsAllowed ? QStringLiteral("https") : QStringLiteral("http"));
    url.setAuthority(apiHost);
    url.setPath(QStringLiteral("/corvane/") + path);
    return url;
}

VStatus VNetworkConnection::handleRequestFailure(QSharedPointer<HttpAnswer> answer,
                                                 const QString &callName, VStatus &status)
{
    if (!answer) {
        log(QStringLiteral("%1 request failed").arg(callName));
        return status;
    }
    status = statusForHttpCode(answer->code());
    if (answer->code() == 401) {
        log(QStringLiteral("%1: auth lost").arg(callName));
        clearAuth();
        return status;
    }
    const int answerUserId = answer->header(QStringLiteral("X-UserID")).toInt(nullptr, 10);
    if (answerUserId != 0 && userId != 0 && answerUserId != userId) {
        log(QStringLiteral("%1: auth lots").arg(callName));
        clearAuth();
        status = VStatus(VStatus::AuthLost, QString());
        return status;
    }
    if (answer->code() != 200) {
        log(QStringLiteral("%1 server error: code=%2 body=%3")
                .arg(callName, QString::number(answer->code()), loggedBody(answer->body())));
    }
    return status;
}

VStatus VNetworkConnection::statusForHttpCode(int code)
{
    return ApiStatus::forHttpCode(code);
}

VStatus VNetworkConnection::parseXmlAnswer(TiXmlDocument &document,
                                           QSharedPointer<HttpAnswer> answer,
                                           const QString &callName, VStatus &status)
{
    const QByteArray body = answer ? answer->body() : QByteArray();
    QByteArray error;
    if (XmlAnswer::parse(document, body, &error))
        return status;
    status =
        VStatus(VStatus::ServerError, status.detail(), QStringLiteral("Server answer parse error"));
    if (error == XmlAnswer::NoRootError) {
        log(QStringLiteral("%1 error parsing xml answer: root is null: %2")
                .arg(callName, loggedBody(body)));
    } else {
        log(QStringLiteral("%1 error parsing xml answer: %2 -- %3")
                .arg(callName, QString::fromUtf8(error), loggedBody(body)));
    }
    return status;
}

VStatus VNetworkConnection::parseError(const QString &code)
{
    log(QStringLiteral("%1 error: server answer error code=%2")
            .arg(QStringLiteral("VNetworkConnection::parseError"), code));
    return ApiStatus::forServerCode(code);
}

VStatus VNetworkConnection::parseErrorElement(const TiXmlElement *element)
{
    const TiXmlElement *code = element ? element->FirstChildElement("code") : nullptr;
    if (!code)
        return VStatus(VStatus::ServerError, QString());
    return parseError(XmlAnswer::text(code, ""));
}

VStatus VNetworkConnection::parseOneRoom(const TiXmlElement *element, QSharedPointer<Room> &room)
{
    return parser.parseOneRoom(element, room);
}

VStatus VNetworkConnection::parseFolders(const TiXmlElement *element, QSharedPointer<Folder> parent)
{
    return parser.parseFolders(element, parent);
}

VStatus VNetworkConnection::parseOneFolder(const TiXmlElement *element,
                                           QSharedPointer<Folder> &folder)
{
    return parser.parseOneFolder(element, folder);
}

VStatus VNetworkConnection::parseDocumentWithRevision(const TiXmlElement *element, QString roomId,
                                                      QSharedPointer<File> &file)
{
    return parser.parseDocumentWithRevision(element, roomId, file);
}

HttpRequest VNetworkConnection::sessionRequest(int method, const QString &path, bool secureUrl)
{
    HttpRequest request(method, makeUrl(path, secureUrl));
    request.setCookies(credential);
    request.setHeaders(userIdHeaders(userId));
    return request;
}

VStatus VNetworkConnection::exchange(HttpRequest &request, const QString &callName, bool withProxy,
                                     QSharedPointer<HttpAnswer> &answer)
{
    if (withProxy)
        applyProxy();
    VStatus status = http->Execute(&request, answer);
    if (!status.isOk())
        answer.reset();
    return handleRequestFailure(answer, callName, status);
}

VStatus VNetworkConnection::exchangeForXml(HttpRequest &request, const QString &callName,
                                           bool withProxy, TiXmlDocument &document,
                                           QSharedPointer<HttpAnswer> &answer)
{
    VStatus status = exchange(request, callName, withProxy, answer);
    if (!status.isOk())
        return status;
    return parseXmlAnswer(document, answer, callName, status);
}

VStatus VNetworkConnection::exchangeForRoot(HttpRequest &request, const QString &callName,
                                            TiXmlDocument &document, const TiXmlElement *&root)
{
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = exchangeForXml(request, callName, true, document, answer);
    root = document.RootElement();
    return status;
}
