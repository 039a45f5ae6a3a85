#pragma once

#include "tests/support/S3rverProcess.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/tools/CurlSession.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"

#include <memory>
#include <thread>

namespace httplib {
class SSLServer;
}

// The real peers of a content-route test: a test CA, an s3rver over https
// with the double's bucket, and an https server on loopback for the routes
// under test, reached as api.localhost.
class ContentPeers
{
public:
    ContentPeers();
    ~ContentPeers();
    ContentPeers(const ContentPeers &) = delete;
    ContentPeers &operator=(const ContentPeers &) = delete;

    // Empty when every peer runs, else what failed.
    QString error() const { return error_; }

    httplib::SSLServer &server() { return *server_; }
    // Starts answering; call after installing the routes.
    bool listen();
    QString authority() const;              // api.localhost:PORT
    QByteArray url(const char *path) const; // https://api.localhost:PORT + path

    const S3Endpoint &endpoint() const { return endpoint_; }
    const S3Client &s3() const { return *s3Client_; }
    const S3Signer &signer() const { return signer_; }
    CurlSession curl() const { return CurlSession(authority_.caBundlePath()); }

    // The S3 form POST of the client's uploader.
    CurlSession::Response postToS3(const QString &bucket, const QString &key,
                                   const QString &accessKeyId, const QString &policy,
                                   const QString &signature, const QString &fileName,
                                   const QByteArray &content) const;

private:
    TestCertificateAuthority authority_;
    std::unique_ptr<S3rverProcess> s3_;
    S3Endpoint endpoint_;
    std::unique_ptr<S3Client> s3Client_;
    S3Signer signer_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    QString error_;
};
