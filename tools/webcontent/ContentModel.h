#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace httplib {
struct Request;
}

// What the content routes need from the service model: sessions, the rooms
// and folders uploads go to, the revisions downloads come from, and the
// documents and revisions that finished uploads become.
class ContentModel
{
public:
    struct UploadTarget
    {
        QString roomId;
        QString folderId; // empty: the room's top level
        QString filename;
        qint64 size = 0;
        QString documentId;            // may be empty for a new revision: found from the revision
        qint64 previousRevisionId = 0; // 0: a new document
    };

    // A refusal: code 404 for an unknown room, folder or revision, else 422
    // with the service's error code text.
    struct Refusal
    {
        int status = 422;
        QString code;
    };

    struct StoredRevision
    {
        QString key; // the object key of its content in the bucket
    };

    struct Created
    {
        std::optional<Refusal> refusal;
        QByteArray documentXml; // the <document> element of the result
    };

    virtual ~ContentModel() = default;

    // The account whose live session the request carries, or nothing.
    virtual std::optional<qint64> sessionUser(const httplib::Request &request) = 0;
    // Whether the account may upload target now; nothing when it may.
    virtual std::optional<Refusal> checkUpload(qint64 user, const UploadTarget &target) = 0;
    // Turns content stored at key into a new document or revision.
    virtual Created createFromUpload(qint64 user, const UploadTarget &target,
                                     const QString &sha1Hex, const QString &key) = 0;
    // A live revision the account can read, or nothing (unknown or deleted).
    virtual std::optional<StoredRevision> revision(qint64 user, qint64 revisionId) = 0;
    // A token that signs the demo account in (the Facebook connect page).
    virtual QString facebookToken(QString &accountName) = 0;
};
