#pragma once

#include "core/base/VStatus.h"
#include "net/http/HttpRequest.h"
#include "net/s3/S3PartRequest.h"
#include "net/s3/S3UploadPolicy.h"

#include <QNetworkProxy>
#include <QString>

#include <memory>

class HttpConnection;
class Logger;
class QIODevice;
class QObject;
class VPath;

// Puts file content on S3 directly, with credentials the web service made:
// a whole file as a form POST under a signed policy, or one part of a
// multipart upload as a PUT with a server-signed Authorization header. Has an
// HTTP connection of its own (own lock, handle and cookies). abort() may be
// called from any thread; it stays in force until clearAbort().
class S3Sender
{
public:
    S3Sender(VPath *paths, bool verifySsl, Logger *logger);
    ~S3Sender();
    S3Sender(const S3Sender &) = delete;
    S3Sender &operator=(const S3Sender &) = delete;

    void abort();
    void clearAbort();
    // Every later request of this sender reports its progress there.
    void setProgressCallback(QObject *userData, ProgressCallback callback);
    // The domain that follows the bucket name in the bucket host (the
    // setting "debug/s3_domain"); Amazon's S3 domain until set.
    void setServiceDomain(const QString &domain) { serviceDomain_ = domain; }
    QString serviceDomain() const { return serviceDomain_; }

    // Posts the file at path as the policy's object; filename is announced
    // for it (empty: the last component of path). Only 201 is success; a
    // 403 that names the policy's $Filename condition is an invalid name.
    VStatus send(const QNetworkProxy &proxy, const QString &path, const QString &filename,
                 const S3UploadPolicy &policy);
    // Puts the file at path as one part; on success etag holds the part's
    // ETag without its surrounding quotes.
    VStatus sendPart(const QNetworkProxy &proxy, const S3PartRequest &part, const QString &path,
                     QString &etag);
    // Puts the open device's content as one part. When the device, not the
    // network, ended the transfer (FileRangeDevice::failed), the status is
    // LocalFileError.
    VStatus sendPart(const QNetworkProxy &proxy, const S3PartRequest &part, QIODevice &body,
                     QString &etag);

    HttpConnection *connection() const { return connection_.get(); }

private:
    HttpRequest withProgress(HttpRequest request) const;

    VPath *paths_;
    bool verifySsl_;
    Logger *logger_;
    std::unique_ptr<HttpConnection> connection_;
    QObject *progressUserData_ = nullptr;
    ProgressCallback progressCallback_ = nullptr;
    QString serviceDomain_;
};
