#pragma once

#include "tools/webcontent/ContentModel.h"

#include <QMap>
#include <QMutex>

// A small service model for the content-route tests: one account (session
// cookie "session=live"), room "r1" with folder "f1", a quota, and the
// documents that uploads create.
class InMemoryContentModel : public ContentModel
{
public:
    struct Document
    {
        QString id;
        QString roomId;
        QString folderId;
        QString filename;
        qint64 revisionId = 0;
        qint64 size = 0;
        QString sha1;
        QString key;
        bool deleted = false;
    };

    static constexpr qint64 quota = 64 * 1024 * 1024;

    std::optional<qint64> sessionUser(const httplib::Request &request) override;
    std::optional<Refusal> checkUpload(qint64 user, const UploadTarget &target) override;
    Created createFromUpload(qint64 user, const UploadTarget &target, const QString &sha1Hex,
                             const QString &key) override;
    std::optional<StoredRevision> revision(qint64 user, qint64 revisionId) override;
    QString facebookToken(QString &accountName) override;

    // A document whose content is already at key; returns its revision id.
    qint64 addDocument(const QString &filename, const QString &key);
    void deleteRevision(qint64 revisionId);
    std::optional<Document> documentByRevision(qint64 revisionId) const;
    QList<Document> documents() const;

private:
    mutable QMutex mutex_;
    QList<Document> documents_;
    qint64 nextRevision_ = 100;
};
