/*
 * Starts the live peers for content tests and seeds them with one account holding a session, a
 * room with subfolder support and one folder in it. It also builds the program's S3 sender pointed
 * at the test S3 domain. The other methods derive URLs, headers and cookie forms from the stored
 * ids and session cookie. If the peers fail to start, the constructor stops early and error()
 * reports why, so callers check it before using anything else.
 */
#include "tests/tools/ContentPeers.h"

#include "net/http/InitLibraries.h"
#include "tools/webservice/model/Session.h"

#include <QFile>

namespace {
// The program's libraries start before any peer: the uploader uses them.
ServicePeers::Options contentOptions()
{
    initLibraries();
    ServicePeers::Options options;
    options.service.hostName = "api.localhost";
    return options;
}
} // namespace

ContentPeers::ContentPeers()
    : peers_(contentOptions())
{
    // On failure the ids, the session and the sender stay unset, so nothing else here is usable
    // until error() has been checked.
    if (!peers_.isRunning()) {
        error_ = peers_.error();
        return;
    }
    webservice::WebServiceControl &control = peers_.control();
    webservice::Account account;
    account.email = "ada@example.com";
    account.password = "correct horse";
    account.firstName = "Ada";
    account.lastName = "Lovelace";
    account.facebookToken = "fb token/1";
    userId_ = control.addAccount(account);
    roomId_ = control.addRoom(userId_, "Files");
    webservice::RoomFlags flags;
    flags.supportsSubfolders = true;
    control.setRoomFlags(roomId_, flags);
    folderId_ = control.addFolder(roomId_, "Inbox");
    {
        // The model is locked only for openSession; the guard releases it at the closing brace.
        const auto guard = peers_.server().model().lock();
        cookie_ = peers_.server().model().openSession(userId_);
    }
    // The sender receives the addresses of paths_ and logger_, which are declared before sender_
    // and so are destroyed after it.
    sender_ = std::make_unique<S3Sender>(&paths_, true, &logger_);
    sender_->setServiceDomain(peers_.s3Domain());
}

QByteArray ContentPeers::url(const QByteArray &path) const
{
    return QByteArray::fromStdString(peers_.server().baseUrl()) + path;
}

QByteArray ContentPeers::authority() const
{
    return QByteArray::fromStdString(peers_.server().baseUrl()).mid(8);
}

QList<QPair<QByteArray, QByteArray>> ContentPeers::sessionHeaders() const
{
    return {{"Cookie",
             QByteArray(webservice::sessionCookieName) + '=' + QByteArray::fromStdString(cookie_)},
            {"X-UserID", QByteArray::number(userId_)}};
}

QByteArray ContentPeers::roomBase() const
{
    return "/corvane/api/rooms/" + QByteArray::fromStdString(roomId_);
}

QByteArray ContentPeers::folderBase() const
{
    return roomBase() + "/folders/" + QByteArray::fromStdString(folderId_);
}

QString ContentPeers::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = files_.filePath(name);
    QFile file(path);
    // A short write counts as failure, so the caller gets an empty path rather than the path of a
    // partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    return path;
}

std::optional<QByteArray> ContentPeers::storedObject(const std::string &key)
{
    return peers_.s3().readObject(peers_.content().s3().endpoint().bucket,
                                  QString::fromStdString(key));
}

QString ContentPeers::clientCookie() const
{
    const QByteArray host = authority();
    // One line in the tab-separated cookie-file format curl reads: domain, subdomain flag, path,
    // secure flag, expiry 0, name and value. QUrl extracts the host without the port.
    return QStringLiteral("%1\tFALSE\t/\tFALSE\t0\t%2\t%3")
        .arg(QUrl(QStringLiteral("https://") + QString::fromLatin1(host)).host(),
             QString::fromLatin1(webservice::sessionCookieName), QString::fromStdString(cookie_));
}

QUrl ContentPeers::revisionUrl(const std::string &documentId)
{
    // The lock covers both the document lookup and the URL formatting, which read the model.
    const auto guard = peers_.server().model().lock();
    return QUrl::fromEncoded(QByteArray::fromStdString(peers_.server().context().xml().revisionUrl(
        peers_.control().document(roomId_, documentId).current())));
}
