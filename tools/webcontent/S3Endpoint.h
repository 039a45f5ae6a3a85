#pragma once

#include <QString>

// Where the double's S3 lives (an s3rver on loopback) and how it is named
// for clients and for the double's own calls.
struct S3Endpoint
{
    QString bucket = QStringLiteral("corvane-up");
    // The domain clients put after the bucket name (virtual-host addressing),
    // port included, e.g. "s3.localhost:4569".
    QString clientDomain;
    // Host and port the double itself calls (path-style).
    QString host = QStringLiteral("localhost");
    int port = 0;
    QString caFile; // CA bundle that verifies the S3 server's certificate
    QString accessKeyId = QStringLiteral("S3RVER");
    QString secret = QStringLiteral("S3RVER");

    // https://bucket.clientDomain/key, the object's address for a client.
    QString objectUrl(const QString &key) const
    {
        return QStringLiteral("https://%1.%2/%3").arg(bucket, clientDomain, key);
    }
};
