#include "tools/webcontent/ContentService.h"

#include "tools/webservice/server/WebServiceServer.h"

#include "tools/webservice/model/RoomChanges.h"

#include <QCryptographicHash>
#include <QUuid>

ContentService::ContentService(webservice::WebServiceServer &server, const S3Endpoint &s3)
    : server_(server)
    , s3_(s3)
    , signer_(s3.accessKeyId, s3.secret)
    , model_(server.context())
    , uploads_(model_, ledger_, s3_, signer_, faults_)
    , downloads_(model_, s3_, faults_)
    , clientLogRoutes_(clientLogs_, s3_, signer_)
    , releaseRoutes_(releases_, icons_, server.context())
    , facebook_(model_)
{
    uploads_.registerRoutes(server.router());
    downloads_.registerRoutes(server.router());
    clientLogRoutes_.registerRoutes(server.router());
    releaseRoutes_.registerRoutes(server.router());
    facebook_.registerRoutes(server.router());
}

std::optional<std::string> ContentService::seedDocument(const std::string &roomId,
                                                        const std::string &folderId,
                                                        const std::string &filename,
                                                        const QByteArray &content)
{
    const QString key =
        QStringLiteral("seeded/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!s3_.putObject(key, content)) {
        return std::nullopt;
    }
    webservice::DocumentRevision revision;
    revision.filename = filename;
    revision.size = content.size();
    revision.checksum =
        QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().toStdString();
    revision.contentKey = key.toStdString();
    webservice::ServiceModel &model = server_.model();
    const auto guard = model.lock();
    webservice::Room *room = model.room(roomId);
    if (room == nullptr) {
        return std::nullopt;
    }
    const webservice::Change change =
        webservice::RoomChanges(model).addDocument(*room, folderId, revision);
    if (!change.ok()) {
        return std::nullopt;
    }
    return change.id;
}
