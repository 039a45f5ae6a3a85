#pragma once

#include "core/Logger.h"
#include "core/VPath.h"
#include "net/S3Sender.h"
#include "tests/support/S3rverProcess.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/tools/CurlSession.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"

#include <QTemporaryDir>

#include <memory>
#include <thread>

namespace httplib {
class SSLServer;
}

// The real peers of a content-route test: the test CA behind the application
// CA bundle, an s3rver over https with the double's bucket, an https server
// on loopback for the routes under test (reached as api.localhost), and the
// program's own S3 uploader.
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

    // The program's S3 uploader, trusting the application CA bundle, with
    // the S3 domain of this s3rver.
    S3Sender &sender() { return *sender_; }
    // A file with content in a folder of the test.
    QString writeFile(const QString &name, const QByteArray &content);
    // Whether s3rver still runs (it falls over on some requests).
    bool s3Alive() { return s3_->isRunning(); }

private:
    const TestCertificateAuthority &authority_;
    std::unique_ptr<S3rverProcess> s3_;
    S3Endpoint endpoint_;
    std::unique_ptr<S3Client> s3Client_;
    S3Signer signer_;
    std::unique_ptr<httplib::SSLServer> server_;
    Logger logger_;
    VPath paths_;
    std::unique_ptr<S3Sender> sender_;
    QTemporaryDir files_;
    std::thread thread_;
    int port_ = 0;
    QString error_;
};
