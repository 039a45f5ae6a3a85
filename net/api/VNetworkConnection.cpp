#include "net/api/VNetworkConnection.h"

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/base/PathHelpers.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiStatus.h"
#include "net/api/ApiValues.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3Sender.h"

#include <QMutexLocker>

namespace {

constexpr int MaxLoggedBody = 1024;
QString loggedBody(const QByteArray &body)
{
    return LogRedaction::redactAndCut(QString::fromUtf8(body), MaxLoggedBody);
}

} // namespace

VNetworkConnection::VNetworkConnection(Logger *logSink, Conf *settings, VPath *locations,
                                       const QString &host, bool verifySsl)
    : logger_(logSink)
    , paths_(locations)
    , conf_(settings)
    , apiHost_(host)
    , http_(std::make_unique<HttpConnection>(logSink))
    , s3_(std::make_unique<S3Sender>(locations, verifySsl, logSink))
    , parser_(std::make_unique<AnswerParser>(logSink))
{
    if (verifySsl && paths_)
        http_->setCaBundle(paths_->caBundlePath());
    if (conf_)
        s3_->setServiceDomain(conf_->s3Domain());
}

VNetworkConnection::~VNetworkConnection() = default;

void VNetworkConnection::setAuth(const QString &sessionCredential, bool secureSession,
                                 int sessionUserId)
{
    QMutexLocker locker(&mutex_);
    credential_ = sessionCredential;
    secure_ = secureSession;
    userId_ = sessionUserId;
    http_->resetHandle();
    lastTokenCheck_ = currentTime();
}

void VNetworkConnection::clearAuth()
{
    QMutexLocker locker(&mutex_);
    http_->resetHandle();
    credential_.clear();
}

bool VNetworkConnection::hasSession() const
{
    QMutexLocker locker(&mutex_);
    return !credential_.isEmpty();
}

void VNetworkConnection::abort()
{
    http_->abort();
    s3_->abort();
}

void VNetworkConnection::setProgressCallback(void *userData, ProgressCallback callback)
{
    progressUserData_ = userData;
    progressCallback_ = callback;
    // The uploader only hands the pointer back to the callback.
    s3_->setProgressCallback(static_cast<QObject *>(userData), callback);
}

bool VNetworkConnection::applyProxy()
{
    if (!conf_)
        return false;
    http_->setProxy(conf_->proxy());
    return true;
}

bool VNetworkConnection::isAborted() const
{
    return http_->isAborted();
}

QDateTime VNetworkConnection::currentTime() const
{
    return QDateTime::currentDateTimeUtc();
}

void VNetworkConnection::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}

QUrl VNetworkConnection::makeUrl(const QString &path, bool secureUrl)
{
    const bool httpsAllowed = conf_ ? conf_->httpsAuth() : true;
    QUrl url;
    url.setScheme(secureUrl && httpsAllowed ? QStringLiteral("https") : QStringLiteral("http"));
    url.setAuthority(apiHost_);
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
    if (answerUserId != 0 && userId_ != 0 && answerUserId != userId_) {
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

VStatus VNetworkConnection::parseXmlAnswer(VXMLDocument &document,
                                           QSharedPointer<HttpAnswer> answer,
                                           const QString &callName, VStatus &status)
{
    const QByteArray body = answer ? answer->body() : QByteArray();
    if (document.load(body))
        return status;
    const QByteArray error = document.error();
    status =
        VStatus(VStatus::ServerError, status.detail(), QStringLiteral("Server answer parse error"));
    if (error == VXMLDocument::NoRootError) {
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

VStatus VNetworkConnection::parseErrorElement(const std::optional<QString> &code)
{
    if (!code)
        return VStatus(VStatus::ServerError, QString());
    return parseError(*code);
}

HttpRequest VNetworkConnection::sessionRequest(int method, const QString &path, bool secureUrl)
{
    HttpRequest request(method, makeUrl(path, secureUrl));
    request.setCookies(credential_);
    request.setHeaders(userIdHeaders(userId_));
    return request;
}

VStatus VNetworkConnection::exchange(HttpRequest &request, const QString &callName, bool withProxy,
                                     QSharedPointer<HttpAnswer> &answer)
{
    if (withProxy)
        applyProxy();
    VStatus status = http_->Execute(&request, answer);
    if (!status.isOk())
        answer.reset();
    return handleRequestFailure(answer, callName, status);
}

VStatus VNetworkConnection::sessionGet(const QString &path, const QMap<QString, QString> &fields,
                                       QSharedPointer<HttpAnswer> &answer)
{
    HttpRequest request = sessionRequest(HttpMethod::Get, path, secure_);
    request.setFields(fields);
    request.setAnswerToBuffer();
    applyProxy();
    return http_->Execute(&request, answer);
}

VStatus VNetworkConnection::exchangeForXml(HttpRequest &request, const QString &callName,
                                           bool withProxy, VXMLDocument &document,
                                           QSharedPointer<HttpAnswer> &answer)
{
    VStatus status = exchange(request, callName, withProxy, answer);
    if (!status.isOk())
        return status;
    return parseXmlAnswer(document, answer, callName, status);
}

VStatus VNetworkConnection::exchangeForRoot(HttpRequest &request, const QString &callName,
                                            VXMLDocument &document)
{
    QSharedPointer<HttpAnswer> answer;
    return exchangeForXml(request, callName, true, document, answer);
}
