#pragma once

#include "tests/support/TestHttpServer.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <mutex>

class S3rverProcess;
class TestCertificateAuthority;

// The file-transfer routes of the web API over https, backed by a real S3
// (an s3rver): upload policies signed for its bucket, completions that read
// the stored object back, multipart uploads that the API itself initiates
// and completes on S3 with part requests it signs, and revision addresses
// that redirect to the stored object. Documents are answered with the size
// of what S3 holds and no checksum (the client states the one it sent).
class S3BackedApi
{
public:
    S3BackedApi(const TestCertificateAuthority &authority, const S3Endpoint &endpoint);

    // The bucket of a running https s3rver, as this API reaches it.
    static S3Endpoint endpointFor(const S3rverProcess &s3,
                                  const TestCertificateAuthority &authority, const QString &bucket);

    TestHttpServer &server() { return server_; }
    // "localhost:PORT", the client's API host.
    QString host() const;
    S3Client &s3() { return client_; }

    // Bytes per part of the multipart uploads planned from now on.
    void setPartSize(qint64 size) { partSize_ = size; }
    // The object key of the document created last.
    QString lastKey() const;
    // https://host/corvane/api/rooms/ROOM/documents/KEY/revision: redirects to the object.
    QUrl revisionUrl(const QString &room, const QString &key) const;

private:
    using Request = TestHttpServer::Request;
    using Reply = TestHttpServer::Reply;

    struct Multipart
    {
        QString key;
        QString s3UploadId;
    };

    void routeSingleShot();
    void routeMultipart();
    void routeDownload();
    Reply policy(const Request &request);
    Reply completeSingleShot(const Request &request);
    Reply createMultipart(const Request &request);
    Reply partRequest(const Request &request);
    Reply completeMultipart(const Request &request);
    Reply documentFor(const QString &room, const QString &key, const QString &filename);

    TestHttpServer server_;
    S3Client client_;
    S3Signer signer_;
    qint64 partSize_ = 5 * 1024 * 1024;
    std::atomic<int> nextId_{1};
    mutable std::mutex mutex_;
    QMap<QString, QString> policyKeys_; // uuid -> key
    QMap<qint64, Multipart> multiparts_;
    QString lastKey_;
};
