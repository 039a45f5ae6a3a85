#pragma once

#include "tests/support/sync/SyncModifier.h"

#include <QMap>

#include <string>

class ContentService;
namespace webservice {
class WebServiceControl;
class WebServiceServer;
} // namespace webservice

// The verbs over the web-service double's tree of one account, made as
// another device would: each change writes its events and raises the
// room's revision; file content goes to the S3 bucket, so it downloads.
class ServerModifier : public SyncModifier
{
public:
    ServerModifier(webservice::WebServiceServer &server, webservice::WebServiceControl &control,
                   ContentService &content, int userId);

    // Ids of what a path names; empty when nothing is there. A room's top
    // level has an empty folder id.
    struct Place
    {
        std::string roomId;
        std::string folderId;
        std::string documentId;
    };
    Place find(const QString &path) const;

    void write(const QString &path, const QByteArray &bytes) override;
    void append(const QString &path, const QByteArray &bytes) override;
    void touch(const QString &path) override;
    void chmod(const QString &, QFileDevice::Permissions) override {}
    void mkdir(const QString &path) override;
    void rename(const QString &path, const QString &newName) override;
    void move(const QString &path, const QString &destinationFolder) override;
    void remove(const QString &path) override;
    void copy(const QString &path, const QString &newPath, bool withIds) override;

private:
    Place existing(const QString &path) const;
    // The document's current content: as written here, else from the store.
    QByteArray currentBytes(const Place &place) const;
    void newRevision(const Place &place, const QByteArray &bytes);

    webservice::WebServiceServer &server_;
    webservice::WebServiceControl &control_;
    ContentService &content_;
    int userId_;
    QMap<std::string, QByteArray> bytes_; // by document id, as written here
};
