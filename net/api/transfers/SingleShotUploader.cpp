/*
 * Uploads a document in one piece in three requests. It asks the service for an S3 upload policy
 * and a uuid, sends a temporary copy of the file to S3 through the channel, and then tells the
 * service the upload is complete and reads the resulting document. upload runs all three on a
 * fresh copy. sendNewFileCopy and completeNewFile split the same path for a caller that holds its
 * own copy between the send and the completion. Each stage logs its failure under the caller's
 * name and returns the status unchanged.
 */
#include "net/api/transfers/SingleShotUploader.h"

#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/model/File.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/ApiExchange.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/api/transfers/UploadChannel.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3UploadPolicy.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>

namespace {

const QString AskPolicyCall = QStringLiteral("VNetworkConnection::uploadAskPolicy");
const QString CompleteCall = QStringLiteral("VNetworkConnection::uploadComplete");
const QString NewFileCall = QStringLiteral("VNetworkConnection::newFile");

QString uploadsPath(const UploadInfo &info, const QString &leaf)
{
    // parentType 1 nests the path under the folder; any other value uses the room alone and
    // ignores folderId.
    if (info.parentType == 1) {
        return QStringLiteral("api/rooms/%1/folders/%2/%3").arg(info.roomId, info.folderId, leaf);
    }
    return QStringLiteral("api/rooms/%1/%2").arg(info.roomId, leaf);
}

// The fields that the policy request and the completion share.
QMap<QString, QString> commonUploadFields(const UploadInfo &info)
{
    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("check_for_conflicts"), QStringLiteral("true"));
    // A previous revision of 0 leaves the revision field out.
    if (info.previousRevisionId != 0) {
        fields.insert(QStringLiteral("files[][previous_revision_id]"),
                      QString::number(info.previousRevisionId));
    }
    fields.insert(QStringLiteral("files[][filename]"), VPath::fileName(info.path));
    fields.insert(QStringLiteral("files[][size]"), QString::number(info.size));
    // The literal default is sent as destination; any other non-empty value is sent as
    // destination_name; an empty one sends neither.
    if (info.destination == QLatin1String("default")) {
        fields.insert(QStringLiteral("destination"), QStringLiteral("default"));
    } else if (!info.destination.isEmpty()) {
        fields.insert(QStringLiteral("destination_name"), info.destination);
    }
    return fields;
}

} // namespace

SingleShotUploader::SingleShotUploader(VNetworkConnection &client, ApiExchange &exchange,
                                       UploadChannel &channel, Logger *logger)
    : client_(client)
    , exchange_(exchange)
    , channel_(channel)
    , logger_(logger)
{}

VStatus SingleShotUploader::askPolicy(const UploadInfo &info, QString &uuid, S3UploadPolicy &policy)
{
    QMap<QString, QString> fields = commonUploadFields(info);
    // The entry is named first, which is why every value below is read under hash/first.
    fields.insert(QStringLiteral("files[][idx]"), QStringLiteral("first"));
    HttpRequest request =
        exchange_.sessionRequest(HttpMethod::Get, uploadsPath(info, QStringLiteral("uploads/new")));
    request.setFields(fields).setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    VStatus verdict = exchange_.exchange(request, AskPolicyCall, true, answer);
    if (verdict.isOk()) {
        const VXMLDocument document(answer->body());
        uuid = document.text(QStringLiteral("hash/first/uuid"));
        policy.bucket = document.text(QStringLiteral("hash/first/s3bucket"));
        policy.key = document.text(QStringLiteral("hash/first/key"));
        policy.accessKeyId = document.text(QStringLiteral("hash/first/s3accesskey"));
        policy.policy = document.text(QStringLiteral("hash/first/policy"));
        policy.signature = document.text(QStringLiteral("hash/first/sig"));
        // secure is set on every policy this call returns, whatever the answer holds.
        policy.secure = true;
        return VStatus();
    }
    // A 422 carries the service's error code under the first entry, and parseError turns it into
    // the status.
    if (answer && answer->code() == 422) {
        return client_.parseError(
            VXMLDocument::xmlValue(answer->body(), QStringLiteral("hash/first/errors/error/code")));
    }
    return verdict;
}

VStatus SingleShotUploader::complete(const UploadInfo &info, const QString &uuid,
                                     QSharedPointer<File> &document)
{
    document.reset();
    QMap<QString, QString> fields = commonUploadFields(info);
    fields.insert(QStringLiteral("files[][uuid]"), uuid);
    HttpRequest request =
        exchange_.sessionRequest(HttpMethod::Post, uploadsPath(info, QStringLiteral("uploads")));
    request.setFields(fields).setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    VStatus verdict = exchange_.exchange(request, CompleteCall, true, answer);
    // A 422 is also handed to readAnswer, so the body of the refusal is read as well as the
    // verdict.
    if (verdict.isOk() || (answer && answer->code() == 422))
        return channel_.readAnswer(CompleteCall, info.roomId, answer, verdict, document);
    return verdict;
}

VStatus SingleShotUploader::policyFor(const QString &callName, const UploadInfo &info,
                                      QString &uuid, S3UploadPolicy &policy)
{
    const VStatus status = askPolicy(info, uuid, policy);
    if (!status.isOk())
        client_.log(QStringLiteral("%1 ask policy failed %2").arg(callName, info.path));
    return status;
}

VStatus SingleShotUploader::sendCopy(const QString &callName, const UploadInfo &info,
                                     const QString &copyPath, const S3UploadPolicy &policy)
{
    const VStatus status = channel_.send(copyPath, VPath::fileName(info.path), policy);
    if (!status.isOk())
        client_.log(QStringLiteral("%1 s3 sending failed %2").arg(callName, info.path));
    return status;
}

VStatus SingleShotUploader::completeCopy(const QString &callName, const UploadInfo &info,
                                         const QString &uuid, const QString &copyPath,
                                         QSharedPointer<File> &document)
{
    document.reset();
    UploadInfo sent = info;
    // The completion reports the size of the copy that was sent, not the size in info; a file that
    // grew from 100 to 120 bytes after info was filled is completed as 120.
    sent.size = QFileInfo(copyPath).size();
    QSharedPointer<File> created;
    const VStatus status = complete(sent, uuid, created);
    if (!status.isOk()) {
        client_.log(QStringLiteral("%1 upload complete failed %2").arg(callName, info.path));
        return status;
    }
    // A missing checksum is computed from the copy, since the copy's bytes are the ones the
    // service received.
    if (created->checksum().isEmpty())
        created->setChecksum(FileUtils::create(logger_)->getChecksum(copyPath));
    // A negative size in the answer is replaced by the copy's size.
    if (created->size() < 0)
        created->setSize(sent.size);
    document = created;
    return VStatus();
}

VStatus SingleShotUploader::upload(const QString &callName, const UploadInfo &info,
                                   QSharedPointer<File> &document)
{
    document.reset();
    QString uuid;
    S3UploadPolicy policy;
    // The policy is asked for before any copy is made, so a refusal costs no disk work.
    VStatus status = policyFor(callName, info, uuid, policy);
    if (!status.isOk())
        return status;
    // The copy is what travels: the live file may change while it uploads.
    const std::unique_ptr<QTemporaryFile> copy =
        FileUtils::create(logger_)->createTempCopy(info.path);
    if (!copy)
        return VStatus(VStatus::LocalFileError, QString());
    // The copy is closed before the channel and the checksum open it again by name.
    copy->close();
    status = sendCopy(callName, info, copy->fileName(), policy);
    if (!status.isOk())
        return status;
    return completeCopy(callName, info, uuid, copy->fileName(), document);
}

VStatus SingleShotUploader::newFile(const UploadInfo &info, QSharedPointer<File> &document)
{
    return upload(NewFileCall, info, document);
}

VStatus SingleShotUploader::newFileRevision(const UploadInfo &info, QSharedPointer<File> &document)
{
    // Only the name in the log differs from newFile; whether a revision is made follows
    // info.previousRevisionId in the fields.
    return upload(QStringLiteral("VNetworkConnection::newFileRevision"), info, document);
}

// The uuid is returned to the caller, which must pass it to completeNewFile with the same copy.
VStatus SingleShotUploader::sendNewFileCopy(const UploadInfo &info, const QString &copyPath,
                                            QString &uuid)
{
    S3UploadPolicy policy;
    const VStatus status = policyFor(NewFileCall, info, uuid, policy);
    if (!status.isOk())
        return status;
    return sendCopy(NewFileCall, info, copyPath, policy);
}

VStatus SingleShotUploader::completeNewFile(const UploadInfo &info, const QString &uuid,
                                            const QString &copyPath, QSharedPointer<File> &document)
{
    // The copy's size at this moment is the size reported, so the copy must not change between the
    // send and this call.
    return completeCopy(NewFileCall, info, uuid, copyPath, document);
}
