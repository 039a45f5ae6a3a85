#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "net/s3/S3Sender.h"
#include "tests/support/S3rverProcess.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/tools/CurlSession.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QTemporaryDir>

#include <memory>

// The real peers of a content test: the test CA behind the application CA
// bundle, an s3rver over https with the double's bucket, the web-service
// double with its content routes on a loopback port, one account with a
// session, a room "Files" with a folder "Inbox", and the program's own S3
// uploader.
class ContentPeers
{
public:
    ContentPeers();
    ~ContentPeers();
    ContentPeers(const ContentPeers &) = delete;
    ContentPeers &operator=(const ContentPeers &) = delete;

    // Empty when every peer runs, else what failed.
    QString error() const { return error_; }

    webservice::WebServiceServer &server() { return *server_; }
    webservice::WebServiceControl &control() { return *control_; }
    ContentService &content() { return *content_; }

    // The service's base URL followed by path.
    QByteArray url(const QByteArray &path) const;
    QByteArray authority() const;
    // Cookie and X-UserID headers of the account's session.
    QList<QPair<QByteArray, QByteArray>> sessionHeaders() const;
    int userId() const { return userId_; }
    const std::string &roomId() const { return roomId_; }
    const std::string &folderId() const { return folderId_; }
    // {base} of the upload calls: the room's top level or its folder.
    QByteArray roomBase() const;
    QByteArray folderBase() const;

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
    std::unique_ptr<webservice::WebServiceServer> server_;
    std::unique_ptr<ContentService> content_;
    std::unique_ptr<webservice::WebServiceControl> control_;
    int userId_ = 0;
    std::string cookie_;
    std::string roomId_;
    std::string folderId_;
    Logger logger_;
    VPath paths_;
    std::unique_ptr<S3Sender> sender_;
    QTemporaryDir files_;
    QString error_;
};
