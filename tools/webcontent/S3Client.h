#pragma once

#include "tools/webcontent/S3Endpoint.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class S3rverConnections;

// The calls the web service itself makes to S3: the bucket, the start and the
// end of a multipart upload, and reading back what clients uploaded. Calls
// take a kept-alive connection of a pool that copies of the client share, so
// the server's threads can share one client.
class S3Client
{
public:
    explicit S3Client(S3Endpoint endpoint);

    const S3Endpoint &endpoint() const { return endpoint_; }

    // Creates the bucket unless it exists.
    bool ensureBucket() const;
    // The S3 UploadId of a new multipart upload to key, or nothing.
    std::optional<QString> initiateMultipart(const QString &key) const;
    // Joins the parts, numbered from 1, each given by its ETag.
    bool completeMultipart(const QString &key, const QString &uploadId,
                           const QMap<int, QString> &etags) const;
    std::optional<qint64> objectSize(const QString &key) const;
    // The whole object, once s3rver has finished writing it; nothing when
    // it is missing or never whole.
    std::optional<QByteArray> object(const QString &key) const;
    bool putObject(const QString &key, const QByteArray &content) const;

private:
    std::string objectPath(const QString &key, const QString &query = QString()) const;

    S3Endpoint endpoint_;
    std::shared_ptr<S3rverConnections> connections_;
};
