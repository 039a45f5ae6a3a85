#pragma once

#include "core/base/VStatus.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class ApiExchange;
class File;
class Logger;
class UploadChannel;
class VNetworkConnection;
struct MultipartUploadState;
struct S3PartRequest;

// The upload of a large document in parts, one step per call so that the
// caller can save the state between steps and resume after a cut: the
// service plans the parts for a copy of the file, each part goes to S3 at an
// address the service signs, and the service puts the parts together.
class MultipartUploader
{
public:
    MultipartUploader(VNetworkConnection &client, ApiExchange &exchange, UploadChannel &channel,
                      Logger *logger);
    MultipartUploader(const MultipartUploader &) = delete;
    MultipartUploader &operator=(const MultipartUploader &) = delete;

    // The next step of the upload that state describes; see
    // VNetworkConnection::multipartUpload.
    VStatus upload(const QString &path, const QString &documentId, qint64 previousRevisionId,
                   const QString &roomId, const QString &folderId, int parentType,
                   MultipartUploadState &state, QSharedPointer<File> &document);
    VStatus create(const QString &path, const QString &documentId, qint64 previousRevisionId,
                   const QString &roomId, const QString &folderId, int parentType, qint64 size,
                   MultipartUploadState &state);
    VStatus queryPart(const QString &roomId, const QString &folderId, int parentType,
                      qint64 uploadId, int partIndex, S3PartRequest &part);
    VStatus end(const QString &roomId, const QString &folderId, int parentType,
                MultipartUploadState &state, const QStringList &etags,
                QSharedPointer<File> &document);

private:
    VStatus start(const QString &path, const QString &documentId, qint64 previousRevisionId,
                  const QString &roomId, const QString &folderId, int parentType,
                  MultipartUploadState &state);
    VStatus sendPart(const QString &roomId, const QString &folderId, int parentType,
                     MultipartUploadState &state);
    VStatus finish(const QString &roomId, const QString &folderId, int parentType,
                   MultipartUploadState &state, QSharedPointer<File> &document);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
    UploadChannel &channel_;
    Logger *logger_;
};
