#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "net/s3/S3Sender.h"
#include "tests/tools/CurlSession.h"
#include "tools/peers/ServicePeers.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

// The real peers of a content test (the double with its content routes and
// s3rver behind it, both trusted through the application CA bundle), one
// account with a session, a room "Files" with a folder "Inbox", and the
// program's own S3 uploader.
class ContentPeers
{
public:
    ContentPeers();
    ContentPeers(const ContentPeers &) = delete;
    ContentPeers &operator=(const ContentPeers &) = delete;

    // Empty when every peer runs, else what failed.
    QString error() const { return error_; }

    webservice::WebServiceServer &server() { return peers_.server(); }
    webservice::WebServiceControl &control() { return peers_.control(); }
    ContentService &content() { return peers_.content(); }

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

    CurlSession curl() const { return CurlSession(peers_.authority().caBundlePath()); }
    // The program's S3 uploader, trusting the application CA bundle, with
    // the S3 domain of this s3rver.
    S3Sender &sender() { return *sender_; }
    // A file with content in a folder of the test.
    QString writeFile(const QString &name, const QByteArray &content);
    // Whether s3rver still runs (it falls over on some requests).
    bool s3Alive() { return peers_.s3().isRunning(); }
    S3rverProcess &s3() { return peers_.s3(); }
    // What clients reach S3 through; its faults cut, stall or refuse them.
    S3FaultFront &s3Front() { return peers_.s3Front(); }
    // What the bucket holds under the key.
    std::optional<QByteArray> storedObject(const std::string &key);
    // The session in the cookie-list form the program's client replays.
    QString clientCookie() const;
    // The address of the document's current revision (in the account's
    // room), as listings give it.
    QUrl revisionUrl(const std::string &documentId);

private:
    ServicePeers peers_;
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
