#include "tests/tools/ContentPeers.h"

#include "net/http/InitLibraries.h"
#include "tools/webservice/model/Session.h"

#include <QFile>

ContentPeers::ContentPeers()
    : authority_(TestCertificateAuthority::applicationAuthority())
{
    initLibraries();
    if (!authority_.isValid()) {
        error_ = authority_.error();
        return;
    }
    S3rverProcess::Options options;
    options.tls = &authority_;
    s3_ = std::make_unique<S3rverProcess>(options);
    if (!s3_->isRunning()) {
        error_ = s3_->error();
        return;
    }
    S3Endpoint endpoint;
    endpoint.clientDomain = s3_->serviceDomain();
    endpoint.port = s3_->port();
    endpoint.caFile = authority_.caBundlePath();
    webservice::WebServiceConfig config;
    config.certificatePath = QFile::encodeName(authority_.certPath()).toStdString();
    config.keyPath = QFile::encodeName(authority_.keyPath()).toStdString();
    config.hostName = "api.localhost";
    server_ = std::make_unique<webservice::WebServiceServer>(config);
    content_ = std::make_unique<ContentService>(*server_, endpoint);
    if (!content_->s3().ensureBucket() || !server_->start()) {
        error_ = QStringLiteral("no bucket or no server");
        return;
    }
    control_ = std::make_unique<webservice::WebServiceControl>(*server_);
    webservice::Account account;
    account.email = "ada@example.com";
    account.password = "correct horse";
    account.firstName = "Ada";
    account.lastName = "Lovelace";
    account.facebookToken = "fb token/1";
    userId_ = control_->addAccount(account);
    roomId_ = control_->addRoom(userId_, "Files");
    webservice::RoomFlags flags;
    flags.supportsSubfolders = true;
    control_->setRoomFlags(roomId_, flags);
    folderId_ = control_->addFolder(roomId_, "Inbox");
    {
        const auto guard = server_->model().lock();
        cookie_ = server_->model().openSession(userId_);
    }
    sender_ = std::make_unique<S3Sender>(&paths_, true, &logger_);
    sender_->setServiceDomain(endpoint.clientDomain);
}

ContentPeers::~ContentPeers()
{
    if (server_) {
        server_->stop();
    }
}

QByteArray ContentPeers::url(const QByteArray &path) const
{
    return QByteArray::fromStdString(server_->baseUrl()) + path;
}

QByteArray ContentPeers::authority() const
{
    return QByteArray::fromStdString(server_->baseUrl()).mid(8);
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
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    return path;
}
