#pragma once

#include "core/base/VStatus.h"

#include <QSharedPointer>
#include <QString>

class Conf;
class File;
class HttpAnswer;
class QIODevice;
class QNetworkProxy;
class S3Sender;
class VNetworkConnection;
struct S3PartRequest;
struct S3UploadPolicy;

// What single-shot and multipart uploads share: the S3 sender of the
// content, under the proxy of the settings, and the reading of the
// service's answer that ends an upload.
class UploadChannel
{
public:
    UploadChannel(VNetworkConnection &client, S3Sender &s3, const Conf *conf);
    UploadChannel(const UploadChannel &) = delete;
    UploadChannel &operator=(const UploadChannel &) = delete;

    // Posts the file at path under the policy, announced as filename.
    VStatus send(const QString &path, const QString &filename, const S3UploadPolicy &policy);
    // Puts the open device's content as one part of a multipart upload.
    VStatus sendPart(const S3PartRequest &part, QIODevice &body, QString &etag);
    // The document of an "upload" answer, or the status of its error element.
    VStatus readAnswer(const QString &callName, const QString &roomId,
                       const QSharedPointer<HttpAnswer> &answer, VStatus &status,
                       QSharedPointer<File> &document);

private:
    QNetworkProxy proxy() const;

    VNetworkConnection &client_;
    S3Sender &s3_;
    const Conf *conf_;
};
