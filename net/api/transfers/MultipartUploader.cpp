/*
 * Drives a multipart upload as a state machine held in MultipartUploadState; each call to upload
 * advances it by one step. In Create, start makes a temporary copy, and create asks the service
 * for an upload id and a plan of part count and part size. In SendParts, each call gets a signed
 * address for the next part through queryPart and sends that byte range of the copy through the
 * channel. In Complete, finish posts the collected etags through end and reads the resulting
 * document. Most failures other than network errors mark the state failed; a network error leaves
 * it as it was, so the same step can be tried again.
 */
#include "net/api/transfers/MultipartUploader.h"

#include "core/base/LogRedaction.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/model/File.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/ApiExchange.h"
#include "net/api/VNetworkConnection.h"
#include "net/api/transfers/UploadChannel.h"
#include "net/http/FileRangeDevice.h"
#include "net/http/HttpConnection.h"
#include "net/s3/MultipartUploadState.h"
#include "net/s3/S3PartRequest.h"

namespace {

const QString CreateCall = QStringLiteral("VNetworkConnection::multipartCreate");
const QString QueryCall = QStringLiteral("VNetworkConnection::multipartQuery");
const QString EndCall = QStringLiteral("VNetworkConnection::multipartEnd");
const QString SendPartCall = QStringLiteral("VNetworkConnection::multipartSendPart");

QString multipartBase(const QString &roomId, const QString &folderId, int parentType)
{
    // parentType 1 nests the path under the folder; any other value uses the room alone and
    // ignores folderId.
    if (parentType == 1) {
        return QStringLiteral("api/rooms/%1/folders/%2/multipart_uploads").arg(roomId, folderId);
    }
    return QStringLiteral("api/rooms/%1/multipart_uploads").arg(roomId);
}

// A decimal 32-bit number of the answer; anything else reads 0.
qint64 answerNumber(const VXMLDocument &document, const QString &path)
{
    bool ok = false;
    // Text that toInt rejects gives 0, which create then treats as an invalid answer.
    const int value = document.text(path).toInt(&ok);
    return ok ? value : 0;
}

bool isHttpAddress(const QUrl &url)
{
    return (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

MultipartUploader::MultipartUploader(VNetworkConnection &client, ApiExchange &exchange,
                                     UploadChannel &channel, Logger *logger)
    : client_(client)
    , exchange_(exchange)
    , channel_(channel)
    , logger_(logger)
{}

VStatus MultipartUploader::create(const QString &path, const QString &documentId,
                                  qint64 previousRevisionId, const QString &roomId,
                                  const QString &folderId, int parentType, qint64 size,
                                  MultipartUploadState &state)
{
    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("check_for_conflicts"), QStringLiteral("true"));
    // The revision fields go only with both a previous revision and a document id; otherwise the
    // request carries just the name and size.
    if (previousRevisionId != 0 && !documentId.isEmpty()) {
        fields.insert(QStringLiteral("file[document_id]"), documentId);
        fields.insert(QStringLiteral("file[previous_revision_id]"),
                      QString::number(previousRevisionId));
    }
    fields.insert(QStringLiteral("file[filename]"), VPath::fileName(path));
    fields.insert(QStringLiteral("file[size]"), QString::number(size));
    HttpRequest request =
        exchange_.sessionRequest(HttpMethod::Post, multipartBase(roomId, folderId, parentType));
    // The answer is buffered so that its XML body can be read after the exchange.
    request.setFields(fields).setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    VStatus verdict = exchange_.exchange(request, CreateCall, true, answer);
    if (verdict.isOk()) {
        const VXMLDocument document(answer->body());
        state.uploadId = answerNumber(document, QStringLiteral("multipart_upload/id"));
        state.partCount = static_cast<int>(
            answerNumber(document, QStringLiteral("multipart_upload/parts/count")));
        state.partSize = answerNumber(document, QStringLiteral("multipart_upload/parts/size"));
        // All three values must be non-zero; for example, an answer without parts/size leaves
        // partSize at 0, and the upload is refused as a server error.
        if (state.uploadId != 0 && state.partCount != 0 && state.partSize != 0)
            return VStatus();
        client_.log(QStringLiteral("%1 error: invalid answer: %2")
                        .arg(CreateCall, LogRedaction::redact(QString::fromUtf8(answer->body()))));
        return VStatus(VStatus::ServerError, QString());
    }
    // A 422 carries the service's own error code, which parseError turns into the status in place
    // of the exchange's verdict.
    if (answer && answer->code() == 422) {
        return client_.parseError(
            VXMLDocument::xmlValue(answer->body(), QStringLiteral("hash/errors/error/code")));
    }
    return verdict;
}

VStatus MultipartUploader::queryPart(const QString &roomId, const QString &folderId, int parentType,
                                     qint64 uploadId, int partIndex, S3PartRequest &part)
{
    const QString path = multipartBase(roomId, folderId, parentType) +
                         QStringLiteral("/%1/parts/%2").arg(uploadId).arg(partIndex + 1);
    HttpRequest request = exchange_.sessionRequest(HttpMethod::Get, path);
    request.setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    VStatus verdict = exchange_.exchange(request, QueryCall, true, answer);
    if (!verdict.isOk())
        return verdict;
    const QByteArray body = answer->body();
    part.authorization =
        VXMLDocument::xmlValue(body, QStringLiteral("part/request/headers/authorization"));
    part.date = VXMLDocument::xmlValue(body, QStringLiteral("part/request/headers/date"));
    part.url = QUrl::fromEncoded(
        VXMLDocument::xmlValue(body, QStringLiteral("part/request/url")).toLatin1());
    // All three values of the signed request must be present; a missing one is a server error with
    // no log line.
    if (part.authorization.isEmpty() || part.date.isEmpty() || part.url.isEmpty())
        return VStatus(VStatus::ServerError, QString());
    // A PUT to any other kind of address (file: above all) would write
    // where the server says instead of sending the part.
    if (!isHttpAddress(part.url)) {
        client_.log(QStringLiteral("%1 error: part address is not http or https: %2")
                        .arg(QueryCall, LogRedaction::redactUrl(part.url.toString())));
        return VStatus(VStatus::ServerError, QString());
    }
    return VStatus();
}

VStatus MultipartUploader::end(const QString &roomId, const QString &folderId, int parentType,
                               MultipartUploadState &state, const QStringList &etags,
                               QSharedPointer<File> &document)
{
    document.reset();
    QMap<QString, QString> fields;
    // The etags are numbered from 1 in list order, so etags[0] becomes parts[1]; the list must
    // keep the order in which the parts were sent.
    for (qsizetype i = 0; i < etags.size(); ++i)
        fields.insert(QStringLiteral("parts[%1]").arg(i + 1), etags.at(i));
    const QString path = multipartBase(roomId, folderId, parentType) +
                         QStringLiteral("/%1/complete").arg(state.uploadId);
    HttpRequest request = exchange_.sessionRequest(HttpMethod::Post, path);
    request.setFields(fields).setAnswerToBuffer();
    QSharedPointer<HttpAnswer> answer;
    VStatus verdict = exchange_.exchange(request, EndCall, true, answer);
    // A 422 is also handed to readAnswer, so the body of the refusal is read as well as the
    // verdict.
    if (verdict.isOk() || (answer && answer->code() == 422))
        return channel_.readAnswer(EndCall, roomId, answer, verdict, document);
    return verdict;
}

VStatus MultipartUploader::start(const QString &path, const QString &documentId,
                                 qint64 previousRevisionId, const QString &roomId,
                                 const QString &folderId, int parentType,
                                 MultipartUploadState &state)
{
    // The copy comes first and its size is what the server plans the parts
    // for: a file that grew since the caller looked at it is uploaded whole.
    state.tempCopy = FileUtils::create(logger_)->createTempCopy(path);
    if (!state.tempCopy) {
        state.fail();
        return VStatus(VStatus::LocalFileError, QString());
    }
    // The plan is asked for the copy's size, not the live file's.
    const qint64 size = state.copySize();
    const VStatus status =
        create(path, documentId, previousRevisionId, roomId, folderId, parentType, size, state);
    if (!status.isOk()) {
        state.fail();
        return status;
    }
    // The plan must carry the whole copy; for example, 3 parts of 5000000 bytes cannot carry a
    // copy of 16000000 bytes, and the upload fails.
    if (!state.planCovers(size)) {
        client_.log(QStringLiteral("%1 error: %2 parts of %3 bytes do not carry %4 bytes")
                        .arg(CreateCall)
                        .arg(state.partCount)
                        .arg(state.partSize)
                        .arg(size));
        state.fail();
        return VStatus(VStatus::ServerError, QString());
    }
    // On success the state moves on; upload then sends the first part in this same call.
    state.step = MultipartUploadState::SendParts;
    return VStatus();
}

VStatus MultipartUploader::sendPart(const QString &roomId, const QString &folderId, int parentType,
                                    MultipartUploadState &state)
{
    S3PartRequest part;
    // A failed query ends the upload unless it is a network error; a network error keeps the
    // state, so the same part is asked for again next time.
    VStatus status = queryPart(roomId, folderId, parentType, state.uploadId, state.nextPart, part);
    if (!status.isOk()) {
        if (status.code() != VStatus::NetworkError)
            state.fail();
        return status;
    }
    // The part goes straight from its range of the copy; a copy that cannot
    // give it leaves the upload where it is, to be tried again.
    const auto [rangeStart, rangeEnd] = state.partRange(state.nextPart);
    // partRange gives the bounds of the next part within the copy, and the device reads only that
    // range from the copy's file.
    FileRangeDevice body(state.tempCopy->fileName(), rangeStart, rangeEnd);
    QString etag;
    status = body.open(QIODevice::ReadOnly) ? channel_.sendPart(part, body, etag)
                                            : VStatus(VStatus::LocalFileError, body.errorString());
    // This also catches a LocalFileError returned by the channel's send, which is likewise neither
    // counted nor fatal.
    if (status.code() == VStatus::LocalFileError) {
        client_.log(QStringLiteral("%1 error: part %2 could not be read from the copy: %3")
                        .arg(SendPartCall)
                        .arg(state.nextPart + 1)
                        .arg(body.errorString()));
        return VStatus(VStatus::LocalFileError, QString());
    }
    if (status.isOk()) {
        // Success resets the failure count, so MaxFailures counts only failures in a row. PartSent
        // tells the caller to call again for the next part.
        state.failures = 0;
        state.etags.append(etag);
        ++state.nextPart;
        return VStatus(VStatus::PartSent, QString());
    }
    // NotFound ends the upload at once. Other non-network errors end it only after MaxFailures in
    // a row. Network errors are never counted.
    if (status.code() == VStatus::NotFound) {
        state.fail();
    } else if (status.code() != VStatus::NetworkError) {
        if (++state.failures >= MultipartUploadState::MaxFailures)
            state.fail();
    }
    return status;
}

VStatus MultipartUploader::finish(const QString &roomId, const QString &folderId, int parentType,
                                  MultipartUploadState &state, QSharedPointer<File> &document)
{
    QSharedPointer<File> created;
    const VStatus status = end(roomId, folderId, parentType, state, state.etags, created);
    if (!status.isOk()) {
        if (status.code() != VStatus::NetworkError)
            state.fail();
        return status;
    }
    // Done is set before the checksum and the copy's release, so any later call reports that the
    // upload has ended.
    state.step = MultipartUploadState::Done;
    // When the service gives no checksum, it is computed from the copy, which is still held until
    // releaseCopy below.
    if (created->checksum().isEmpty())
        created->setChecksum(FileUtils::create(logger_)->getChecksum(state.tempCopy->fileName()));
    state.releaseCopy();
    document = created;
    return VStatus();
}

VStatus MultipartUploader::upload(const QString &path, const QString &documentId,
                                  qint64 previousRevisionId, const QString &roomId,
                                  const QString &folderId, int parentType,
                                  MultipartUploadState &state, QSharedPointer<File> &document)
{
    // Every return other than a finished upload leaves document null.
    document.reset();
    if (state.step == MultipartUploadState::Create) {
        const VStatus status =
            start(path, documentId, previousRevisionId, roomId, folderId, parentType, state);
        if (!status.isOk())
            return status;
    }
    // Each call sends at most one part; the caller repeats upload until the parts run out.
    if (state.step == MultipartUploadState::SendParts && state.nextPart < state.partCount)
        return sendPart(roomId, folderId, parentType, state);
    // Once nextPart reaches partCount, the state moves to Complete and finish runs in this same
    // call.
    if (state.step == MultipartUploadState::SendParts)
        state.step = MultipartUploadState::Complete;
    if (state.step == MultipartUploadState::Complete)
        return finish(roomId, folderId, parentType, state, document);
    // Failed or done: the upload is over and has to start anew.
    return VStatus(VStatus::InternalError, QStringLiteral("upload already ended"));
}
