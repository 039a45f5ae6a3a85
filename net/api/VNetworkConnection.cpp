/*
 * Implements the API client by building one HTTP client, one S3 sender and one answer parser, then
 * a shared exchange over the HTTP client and session_, with each kind of call layered on that
 * exchange. Most public methods only forward to their call class; the listing, session-check, log
 * and download methods first take the recursive mutex_, which guards session_. Every change of
 * session_ is copied into published_ under publishedMutex_, so peers and other threads can read
 * the session without waiting for a call. handleRequestFailure and parseXmlAnswer give every call
 * the same reading of HTTP codes, user-id headers and XML bodies, and clear the session when the
 * server says it is gone.
 */
#include "net/api/VNetworkConnection.h"

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/base/PathHelpers.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiExchange.h"
#include "net/api/ApiStatus.h"
#include "net/api/calls/DocumentCalls.h"
#include "net/api/calls/FolderCalls.h"
#include "net/api/calls/RoomCalls.h"
#include "net/api/calls/SessionCheck.h"
#include "net/api/transfers/Downloader.h"
#include "net/api/transfers/MultipartUploader.h"
#include "net/api/transfers/SingleShotUploader.h"
#include "net/api/transfers/UploadChannel.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3Sender.h"

#include <QMutexLocker>

namespace {

// The length limit handed to LogRedaction::redactAndCut for each answer body this client logs.
constexpr int MaxLoggedBody = 1024;
QString loggedBody(const QByteArray &body)
{
    return LogRedaction::redactAndCut(QString::fromUtf8(body), MaxLoggedBody);
}

} // namespace

// Members are built in the order the header declares them, which puts http_, s3_ and session_
// before exchange_, and exchange_ and uploadChannel_ before the call classes that take references
// to them; reordering the fields would hand those classes references to objects not yet built.
VNetworkConnection::VNetworkConnection(Logger *logSink, Conf *settings, VPath *locations,
                                       const QString &host, bool verifySsl)
    : logger_(logSink)
    , paths_(locations)
    , conf_(settings)
    , verifySsl_(verifySsl)
    , apiHost_(host)
    , http_(std::make_unique<HttpConnection>(logSink))
    , s3_(std::make_unique<S3Sender>(locations, verifySsl, logSink))
    , parser_(std::make_unique<AnswerParser>(logSink))
    , exchange_(std::make_unique<ApiExchange>(*this, *http_, session_))
    , sessionCheck_(std::make_unique<SessionCheck>(*this, *exchange_))
    , rooms_(std::make_unique<RoomCalls>(*this, *exchange_))
    , folders_(std::make_unique<FolderCalls>(*this, *exchange_))
    , documents_(std::make_unique<DocumentCalls>(*this, *exchange_))
    , downloader_(std::make_unique<Downloader>(*this, *exchange_, host))
    , uploadChannel_(std::make_unique<UploadChannel>(*this, *s3_, settings))
    , uploader_(std::make_unique<SingleShotUploader>(*this, *exchange_, *uploadChannel_, logSink))
    , multipart_(std::make_unique<MultipartUploader>(*this, *exchange_, *uploadChannel_, logSink))
{
    // The CA bundle is set only when verification is on and a VPath was given; otherwise http_
    // keeps its own default.
    if (verifySsl && paths_)
        http_->setCaBundle(paths_->caBundlePath());
    // Without a Conf the S3 sender keeps whatever service domain it starts with.
    if (conf_)
        s3_->setServiceDomain(conf_->s3Domain());
}

VNetworkConnection::~VNetworkConnection() = default;

// The order matters: the new session is published before the HTTP handle is reset, so peers can
// follow it, and the session check is then marked as checked at currentTime(), the clock that
// tests can move.
void VNetworkConnection::setAuth(const QString &sessionCredential, bool secureSession,
                                 int sessionUserId)
{
    QMutexLocker locker(&mutex_);
    session_.credential = sessionCredential;
    session_.secure = secureSession;
    session_.userId = sessionUserId;
    publish();
    http_->resetHandle();
    sessionCheck_->markChecked(currentTime());
}

// Only the credential is cleared; secure and userId keep their values. Because mutex_ is
// recursive, this can run from handleRequestFailure while the same thread already holds mutex_ for
// a call.
void VNetworkConnection::clearAuth()
{
    QMutexLocker locker(&mutex_);
    http_->resetHandle();
    session_.credential.clear();
    publish();
}

// Locks are always taken in the order mutex_ then publishedMutex_, and currentSession takes only
// publishedMutex_, so a reader never waits for an API call in progress.
void VNetworkConnection::publish()
{
    const QMutexLocker locker(&publishedMutex_);
    published_ = session_;
}

ApiSession VNetworkConnection::currentSession() const
{
    const QMutexLocker locker(&publishedMutex_);
    return published_;
}

// Reads both sides through their published copies. Equal sessions change nothing, so the HTTP
// handle is not reset; an empty credential on the origin clears this client, while any other value
// goes through setAuth, which also resets the handle and marks the session checked.
void VNetworkConnection::followSession(const VNetworkConnection &origin)
{
    const ApiSession now = origin.currentSession();
    if (now == currentSession())
        return;
    if (now.credential.isEmpty())
        clearAuth();
    else
        setAuth(now.credential, now.secure, now.userId);
}

// Unlike currentSession, this reads session_ under mutex_, so it waits for any call that holds the
// lock.
bool VNetworkConnection::hasSession() const
{
    QMutexLocker locker(&mutex_);
    return !session_.credential.isEmpty();
}

// Takes no lock, so it does not wait for a call that holds mutex_; it stops both the HTTP client
// and the S3 sender.
void VNetworkConnection::abort()
{
    http_->abort();
    s3_->abort();
}

// The peer is a separate client with its own HTTP client and S3 sender built from the same logger,
// settings, paths, host and SSL choice; it gets this client's session through followSession, and
// its progress callback is never set here.
std::unique_ptr<VNetworkConnection> VNetworkConnection::makePeer() const
{
    auto peer = std::make_unique<VNetworkConnection>(logger_, conf_, paths_, apiHost_, verifySsl_);
    peer->followSession(*this);
    return peer;
}

void VNetworkConnection::setProgressCallback(void *userData, ProgressCallback callback)
{
    // The downloader receives userData unchanged.
    downloader_->setProgressCallback(userData, callback);
    // The uploader only hands the pointer back to the callback.
    s3_->setProgressCallback(static_cast<QObject *>(userData), callback);
}

bool VNetworkConnection::applyProxy()
{
    // Without settings the proxy is left untouched and false tells the caller so.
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
    // Always UTC, so the session check compares times without zone offsets.
    return QDateTime::currentDateTimeUtc();
}

void VNetworkConnection::log(const QString &line) const
{
    // Nothing is written when the client was built without a logger.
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

// Returns the verdict and also writes it into status. With no answer, status is left as the
// transfer set it. Otherwise it becomes the mapping of the HTTP code, a 401 clears the session,
// and a user id that differs from the session's also clears it with AuthLost. Example: code 200
// carrying X-UserID 42 while the session's userId is 7 gives AuthLost.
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
    // A missing or non-numeric header reads as 0, which skips the user-id comparison, as does a
    // session userId of 0.
    const int answerUserId = answer->header(QStringLiteral("X-UserID")).toInt(nullptr, 10);
    if (answerUserId != 0 && session_.userId != 0 && answerUserId != session_.userId) {
        log(QStringLiteral("%1: auth lots").arg(callName));
        clearAuth();
        status = VStatus(VStatus::AuthLost, QString());
        return status;
    }
    // Non-200 codes keep the status from statusForHttpCode; they are only logged here, with the
    // body redacted and cut.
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
    // A missing answer is parsed as an empty body.
    const QByteArray body = answer ? answer->body() : QByteArray();
    // On a successful load, status comes back unchanged, so the transfer's verdict stands.
    if (document.load(body))
        return status;
    const QByteArray error = document.error();
    // A parse failure turns the call into ServerError while keeping the detail the status already
    // had.
    status =
        VStatus(VStatus::ServerError, status.detail(), QStringLiteral("Server answer parse error"));
    // A body with no root element gets its own log line, since it has no parser message worth
    // printing.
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
    // The server's error code is logged before ApiStatus maps it to a status.
    log(QStringLiteral("%1 error: server answer error code=%2")
            .arg(QStringLiteral("VNetworkConnection::parseError"), code));
    return ApiStatus::forServerCode(code);
}

VStatus VNetworkConnection::parseErrorElement(const std::optional<QString> &code)
{
    // A missing code gives a plain ServerError instead of going through the code mapping.
    if (!code)
        return VStatus(VStatus::ServerError, QString());
    return parseError(*code);
}

VStatus VNetworkConnection::sessionGet(const QString &path, const QMap<QString, QString> &fields,
                                       QSharedPointer<HttpAnswer> &answer)
{
    // No lock is taken here; callers that need several calls kept together hold sessionMutex()
    // themselves.
    return exchange_->sessionGet(path, fields, answer);
}

VStatus VNetworkConnection::IsTokenValid()
{
    QMutexLocker locker(&mutex_);
    // Without a credential the answer is AuthLost at once and no request is sent.
    if (session_.credential.isEmpty())
        return VStatus(VStatus::AuthLost, QString());
    return sessionCheck_->check(currentTime());
}

VStatus VNetworkConnection::getServices(QList<QSharedPointer<ServiceInfo>> &services)
{
    // The listing calls hold mutex_ for their whole run, so they are serialised with the other
    // locked calls of this client.
    QMutexLocker locker(&mutex_);
    return rooms_->getServices(services);
}

VStatus VNetworkConnection::getRooms(AccountContent *&content)
{
    QMutexLocker locker(&mutex_);
    return rooms_->getRooms(content);
}

VStatus VNetworkConnection::refreshRoom(QString roomId, bool manual)
{
    QMutexLocker locker(&mutex_);
    return rooms_->refreshRoom(roomId, manual);
}

bool VNetworkConnection::isUploadInProgress(QString roomId, QString documentId)
{
    QMutexLocker locker(&mutex_);
    return rooms_->isUploadInProgress(roomId, documentId);
}

VStatus VNetworkConnection::getFolders(QSharedPointer<Room> room)
{
    QMutexLocker locker(&mutex_);
    return rooms_->getFolders(room);
}

VStatus VNetworkConnection::addFolder(const QString &name, QString roomId, QString parentId,
                                      int parentType, QSharedPointer<Folder> &folder)
{
    // The folder and document changes take no lock here, unlike the listing calls.
    return folders_->addFolder(name, roomId, parentId, parentType, folder);
}

VStatus VNetworkConnection::deleteFolder(QString roomId, QString folderId)
{
    return folders_->deleteFolder(roomId, folderId);
}

VStatus VNetworkConnection::renameFolder(QString roomId, QString folderId, const QString &newName,
                                         QSharedPointer<Folder> &folder)
{
    return folders_->renameFolder(roomId, folderId, newName, folder);
}

VStatus VNetworkConnection::moveFolder(QString folderId, QString roomId, QString destinationId,
                                       int destinationType, QSharedPointer<Folder> &folder)
{
    return folders_->moveFolder(folderId, roomId, destinationId, destinationType, folder);
}

VStatus VNetworkConnection::uploadLog(qint64 maxBytes)
{
    QMutexLocker locker(&mutex_);
    // Without a logger the uploader is given an empty path.
    return folders_->uploadLog(logger_ ? logger_->path() : QString(), maxBytes);
}

VStatus VNetworkConnection::updateFile(QSharedPointer<File> file, qint64 revisionId,
                                       QString documentId, QString roomId, QString filename)
{
    return documents_->updateFile(file, revisionId, documentId, roomId, filename);
}

VStatus VNetworkConnection::moveFile(QString documentId, QString roomId, QString targetId,
                                     int targetKind, QSharedPointer<File> &document)
{
    return documents_->moveFile(documentId, roomId, targetId, targetKind, document);
}

VStatus VNetworkConnection::copyFile(QString documentId, QString roomId, QString targetId,
                                     int targetKind, QSharedPointer<File> &document)
{
    return documents_->copyFile(documentId, roomId, targetId, targetKind, document);
}

VStatus VNetworkConnection::deleteFile(QString roomId, QString documentId)
{
    return documents_->deleteFile(roomId, documentId);
}

VStatus VNetworkConnection::getFile(const QUrl &url, const QString &path, qint64 expectedSize,
                                    const QByteArray &expectedSha1,
                                    const ReplaceCondition &condition)
{
    // Both halves of a download, and getFile itself, run under mutex_.
    const QMutexLocker lock(&mutex_);
    return downloader_->getFile(url, path, expectedSize, expectedSha1, condition);
}

VStatus VNetworkConnection::fetchFile(const QUrl &url, StagedDownloadFile &file)
{
    const QMutexLocker lock(&mutex_);
    return downloader_->fetchInto(url, file);
}

VStatus VNetworkConnection::placeFile(StagedDownloadFile &file, qint64 expectedSize,
                                      const QByteArray &expectedSha1,
                                      const ReplaceCondition &condition)
{
    const QMutexLocker lock(&mutex_);
    return downloader_->place(file, expectedSize, expectedSha1, condition);
}

HttpRequest VNetworkConnection::prepareDownloadRequest(const QUrl &url)
{
    // Builds a request only; it takes no lock and sends nothing.
    return downloader_->prepareDownloadRequest(url);
}

void VNetworkConnection::setLocalChangeQueue(LocalChangeQueue *queue)
{
    downloader_->setLocalChangeQueue(queue);
}

VStatus VNetworkConnection::uploadAskPolicy(const UploadInfo &info, QString &uuid,
                                            S3UploadPolicy &policy)
{
    // The single-shot upload steps take no lock here and run entirely in the uploader.
    return uploader_->askPolicy(info, uuid, policy);
}

VStatus VNetworkConnection::uploadComplete(const UploadInfo &info, const QString &uuid,
                                           QSharedPointer<File> &document)
{
    return uploader_->complete(info, uuid, document);
}

VStatus VNetworkConnection::newFile(const UploadInfo &info, QSharedPointer<File> &document)
{
    return uploader_->newFile(info, document);
}

VStatus VNetworkConnection::sendNewFileCopy(const UploadInfo &info, const QString &copyPath,
                                            QString &uuid)
{
    return uploader_->sendNewFileCopy(info, copyPath, uuid);
}

VStatus VNetworkConnection::completeNewFile(const UploadInfo &info, const QString &uuid,
                                            const QString &copyPath, QSharedPointer<File> &document)
{
    return uploader_->completeNewFile(info, uuid, copyPath, document);
}

VStatus VNetworkConnection::newFileRevision(const UploadInfo &info, QSharedPointer<File> &document)
{
    return uploader_->newFileRevision(info, document);
}

VStatus VNetworkConnection::multipartUpload(const QString &path, const QString &documentId,
                                            qint64 previousRevisionId, const QString &roomId,
                                            const QString &folderId, int parentType, qint64 size,
                                            MultipartUploadState &state,
                                            QSharedPointer<File> &document)
{
    // The size the caller saw is only a hint: the parts are planned from the
    // temporary copy.
    Q_UNUSED(size);
    return multipart_->upload(path, documentId, previousRevisionId, roomId, folderId, parentType,
                              state, document);
}

VStatus VNetworkConnection::multipartCreate(const QString &path, const QString &documentId,
                                            qint64 previousRevisionId, const QString &roomId,
                                            const QString &folderId, int parentType, qint64 size,
                                            MultipartUploadState &state)
{
    // Unlike multipartUpload, the declared size is passed on to the uploader.
    return multipart_->create(path, documentId, previousRevisionId, roomId, folderId, parentType,
                              size, state);
}

VStatus VNetworkConnection::multipartQuery(const QString &roomId, const QString &folderId,
                                           int parentType, qint64 uploadId, int partIndex,
                                           S3PartRequest &part)
{
    return multipart_->queryPart(roomId, folderId, parentType, uploadId, partIndex, part);
}

// etags is taken by value, so the uploader works on its own copy of the list.
VStatus VNetworkConnection::multipartEnd(const QString &roomId, const QString &folderId,
                                         int parentType, MultipartUploadState &state,
                                         QStringList etags, QSharedPointer<File> &document)
{
    return multipart_->end(roomId, folderId, parentType, state, etags, document);
}
