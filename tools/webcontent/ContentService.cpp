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

std::optional<webservice::DocumentRevision> ContentService::storeContent(const QByteArray &content)
{
    const QString key =
        QStringLiteral("seeded/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!s3_.putObject(key, content)) {
        return std::nullopt;
    }
    webservice::DocumentRevision revision;
    revision.size = content.size();
    revision.checksum =
        QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().toStdString();
    revision.contentKey = key.toStdString();
    return revision;
}

std::optional<std::string> ContentService::seedDocument(const std::string &roomId,
                                                        const std::string &folderId,
                                                        const std::string &filename,
                                                        const QByteArray &content)
{
    std::optional<webservice::DocumentRevision> revision = storeContent(content);
    if (!revision) {
        return std::nullopt;
    }
    revision->filename = filename;
    webservice::ServiceModel &model = server_.model();
    const auto guard = model.lock();
    webservice::Room *room = model.room(roomId);
    if (room == nullptr) {
        return std::nullopt;
    }
    const webservice::Change change =
        webservice::RoomChanges(model).addDocument(*room, folderId, *revision);
    if (!change.ok()) {
        return std::nullopt;
    }
    return change.id;
}

std::optional<std::string> ContentService::seedRevision(const std::string &roomId,
                                                        const std::string &documentId,
                                                        const QByteArray &content)
{
    std::optional<webservice::DocumentRevision> revision = storeContent(content);
    if (!revision) {
        return std::nullopt;
    }
    webservice::ServiceModel &model = server_.model();
    const auto guard = model.lock();
    webservice::Room *room = model.room(roomId);
    const webservice::Document *document = room ? room->tree.document(documentId) : nullptr;
    if (document == nullptr) {
        return std::nullopt;
    }
    revision->filename = document->current().filename;
    const webservice::Change change =
        webservice::RoomChanges(model).addRevision(*room, documentId, *revision);
    if (!change.ok()) {
        return std::nullopt;
    }
    return std::to_string(room->tree.document(documentId)->current().id);
}
