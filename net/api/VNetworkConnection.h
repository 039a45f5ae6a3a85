#pragma once

#include "core/base/VStatus.h"
#include "core/fs/ReplaceCondition.h"
#include "net/api/ApiSession.h"
#include "net/http/HttpRequest.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class AccountContent;
class AnswerParser;
class ApiExchange;
class Conf;
class DocumentCalls;
class Downloader;
class File;
class Folder;
class FolderCalls;
class HttpAnswer;
class HttpConnection;
class LocalChangeQueue;
class Logger;
class MultipartUploader;
class Room;
class RoomCalls;
class S3Sender;
class SessionCheck;
class SingleShotUploader;
class StagedDownloadFile;
class UploadChannel;
class VPath;
struct MultipartUploadState;
struct S3PartRequest;
struct S3UploadPolicy;
struct ServiceInfo;
struct UploadInfo;
class VXMLDocument;

// The client of the web service's room, folder and document API for one
// signed-in account. It holds the session (cookie text, user id, the sign-in
// answer's ssl flag), owns the HTTP client of every API exchange and the S3
// uploader, and judges every answer the same way. Each kind of call is a
// small class of its own (net/api/calls, net/api/transfers) that the client
// owns and hands its calls to, under the session lock where a call takes it.
class VNetworkConnection
{
public:
    VNetworkConnection(Logger *logger, Conf *conf, VPath *paths, const QString &apiHost,
                       bool verifySsl);
    virtual ~VNetworkConnection();
    VNetworkConnection(const VNetworkConnection &) = delete;
    VNetworkConnection &operator=(const VNetworkConnection &) = delete;

    // Session and control.
    void setAuth(const QString &credential, bool secure, int userId);
    void clearAuth();
    bool hasSession() const;
    void abort();
    // A client of the same session on connections of its own, for transfers
    // that run beside this client's on another thread. It reports no
    // progress and takes no abort of this client.
    std::unique_ptr<VNetworkConnection> makePeer() const;
    // The session as it stands now; any thread may ask, and never waits for
    // a call of this client.
    ApiSession currentSession() const;
    // A peer takes up the session its origin holds now, renewed since the
    // peer was made or not.
    void followSession(const VNetworkConnection &origin);
    void setProgressCallback(void *userData, ProgressCallback callback);
    bool applyProxy();
    bool isAborted() const;
    // Calls of one session are serialised; a caller that makes several calls
    // as one step holds this across them.
    QRecursiveMutex &sessionMutex() const { return mutex_; }
    // A line of the program's log, at the level of the client's own lines.
    void log(const QString &line) const;
    // The reader of the room, folder and document elements of answers.
    const AnswerParser &answerParser() const { return *parser_; }
    // One GET of an API path in the session with the proxy applied, its
    // answer kept in memory. The status is the transfer's own; the caller
    // judges the answer (handleRequestFailure, parseXmlAnswer).
    VStatus sessionGet(const QString &path, const QMap<QString, QString> &fields,
                       QSharedPointer<HttpAnswer> &answer);

    // Judgement shared by every call.
    virtual QUrl makeUrl(const QString &path, bool secure);
    virtual VStatus handleRequestFailure(QSharedPointer<HttpAnswer> answer, const QString &callName,
                                         VStatus &status);
    virtual VStatus statusForHttpCode(int code);
    // Reads the answer's body into document; a body that does not parse or
    // has no root element fails the call.
    virtual VStatus parseXmlAnswer(VXMLDocument &document, QSharedPointer<HttpAnswer> answer,
                                   const QString &callName, VStatus &status);
    virtual VStatus parseError(const QString &code);
    // The status of an answer's error element, given the text of its code
    // (none: the element or its code is missing).
    virtual VStatus parseErrorElement(const std::optional<QString> &code);

    // Session, services, rooms and listing.
    VStatus IsTokenValid();
    VStatus getServices(QList<QSharedPointer<ServiceInfo>> &services);
    VStatus getRooms(AccountContent *&content);
    VStatus refreshRoom(QString roomId, bool manual);
    bool isUploadInProgress(QString roomId, QString documentId);
    VStatus getFolders(QSharedPointer<Room> room);

    // Folders and the log.
    VStatus addFolder(const QString &name, QString roomId, QString parentId, int parentType,
                      QSharedPointer<Folder> &folder);
    VStatus deleteFolder(QString roomId, QString folderId);
    VStatus renameFolder(QString roomId, QString folderId, const QString &newName,
                         QSharedPointer<Folder> &folder);
    VStatus moveFolder(QString folderId, QString roomId, QString destinationId, int destinationType,
                       QSharedPointer<Folder> &folder);
    VStatus uploadLog(qint64 maxBytes);

    // Document changes.
    VStatus updateFile(QSharedPointer<File> file, qint64 revisionId, QString documentId,
                       QString roomId, QString filename);
    VStatus moveFile(QString documentId, QString roomId, QString targetId, int targetKind,
                     QSharedPointer<File> &document);
    VStatus copyFile(QString documentId, QString roomId, QString targetId, int targetKind,
                     QSharedPointer<File> &document);
    VStatus deleteFile(QString roomId, QString documentId);

    // Document transfers. A download is verified against the expected size
    // (-1: not checked) and raw SHA-1 digest (empty: not checked) before it
    // replaces the file at path; the replacement is announced to the change
    // queue when one is set, and made only while the condition holds for the
    // file at path.
    VStatus getFile(const QUrl &url, const QString &path, qint64 expectedSize = -1,
                    const QByteArray &expectedSha1 = QByteArray(),
                    const ReplaceCondition &condition = ReplaceCondition::any());
    // getFile in two halves: the content fetched into an opened staging file
    // (on a peer, say), then put in place at path by this client.
    VStatus fetchFile(const QUrl &url, StagedDownloadFile &file);
    VStatus placeFile(StagedDownloadFile &file, qint64 expectedSize, const QByteArray &expectedSha1,
                      const ReplaceCondition &condition);
    HttpRequest prepareDownloadRequest(const QUrl &url);
    void setLocalChangeQueue(LocalChangeQueue *queue);
    VStatus uploadAskPolicy(const UploadInfo &info, QString &uuid, S3UploadPolicy &policy);
    VStatus uploadComplete(const UploadInfo &info, const QString &uuid,
                           QSharedPointer<File> &document);
    VStatus newFile(const UploadInfo &info, QSharedPointer<File> &document);
    // newFile in two halves, for a copy of the file that the caller made:
    // the copy's bytes sent under a policy of the service (on a peer, say),
    // which creates nothing a listing shows; then the completion, which
    // creates the document, by this client.
    VStatus sendNewFileCopy(const UploadInfo &info, const QString &copyPath, QString &uuid);
    VStatus completeNewFile(const UploadInfo &info, const QString &uuid, const QString &copyPath,
                            QSharedPointer<File> &document);
    VStatus newFileRevision(const UploadInfo &info, QSharedPointer<File> &document);
    VStatus multipartUpload(const QString &path, const QString &documentId,
                            qint64 previousRevisionId, const QString &roomId,
                            const QString &folderId, int parentType, qint64 size,
                            MultipartUploadState &state, QSharedPointer<File> &document);
    VStatus multipartCreate(const QString &path, const QString &documentId,
                            qint64 previousRevisionId, const QString &roomId,
                            const QString &folderId, int parentType, qint64 size,
                            MultipartUploadState &state);
    VStatus multipartQuery(const QString &roomId, const QString &folderId, int parentType,
                           qint64 uploadId, int partIndex, S3PartRequest &part);
    VStatus multipartEnd(const QString &roomId, const QString &folderId, int parentType,
                         MultipartUploadState &state, QStringList etags,
                         QSharedPointer<File> &document);

protected:
    // The clock of the session check; tests move it.
    virtual QDateTime currentTime() const;

private:
    // Copies session_ for peers; under mutex_.
    void publish();

    Logger *logger_;
    VPath *paths_;
    Conf *conf_;
    bool verifySsl_;
    mutable QRecursiveMutex mutex_;
    ApiSession session_;
    // A copy of session_ for peers, under a lock of its own.
    mutable QMutex publishedMutex_;
    ApiSession published_;
    QString apiHost_;
    std::unique_ptr<HttpConnection> http_;
    std::unique_ptr<S3Sender> s3_; // the uploader of document content
    std::unique_ptr<AnswerParser> parser_;
    // The calls, each kind on its own, over the shared exchange.
    std::unique_ptr<ApiExchange> exchange_;
    std::unique_ptr<SessionCheck> sessionCheck_;
    std::unique_ptr<RoomCalls> rooms_;
    std::unique_ptr<FolderCalls> folders_;
    std::unique_ptr<DocumentCalls> documents_;
    std::unique_ptr<Downloader> downloader_;
    std::unique_ptr<UploadChannel> uploadChannel_;
    std::unique_ptr<SingleShotUploader> uploader_;
    std::unique_ptr<MultipartUploader> multipart_;
};
