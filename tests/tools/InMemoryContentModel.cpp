#include "tests/tools/InMemoryContentModel.h"

#include <QMutexLocker>

#include <httplib.h>

std::optional<qint64> InMemoryContentModel::sessionUser(const httplib::Request &request)
{
    if (request.get_header_value("Cookie") != "session=live") {
        return std::nullopt;
    }
    return 7;
}

std::optional<ContentModel::Refusal> InMemoryContentModel::checkUpload(qint64,
                                                                       const UploadTarget &target)
{
    const QMutexLocker lock(&mutex_);
    if (target.roomId != QLatin1String("r1") ||
        !(target.folderId.isEmpty() || target.folderId == QLatin1String("f1"))) {
        return Refusal{404, {}};
    }
    if (target.filename.isEmpty() || target.filename.contains(QLatin1Char('/'))) {
        return Refusal{422, QStringLiteral("InvalidName")};
    }
    if (target.size > quota) {
        return Refusal{422, QStringLiteral("QuotaExceeded")};
    }
    if (target.previousRevisionId != 0) {
        const bool head = std::any_of(documents_.cbegin(), documents_.cend(), [&](const auto &d) {
            return d.revisionId == target.previousRevisionId && !d.deleted;
        });
        if (!head) {
            return Refusal{422, QStringLiteral("ConflictingRevision")};
        }
    }
    return std::nullopt;
}

ContentModel::Created InMemoryContentModel::createFromUpload(qint64 user,
                                                             const UploadTarget &target,
                                                             const QString &sha1Hex,
                                                             const QString &key)
{
    if (const auto refusal = checkUpload(user, target)) {
        return {refusal, {}};
    }
    const QMutexLocker lock(&mutex_);
    Document document;
    document.roomId = target.roomId;
    document.folderId = target.folderId;
    document.filename = target.filename;
    document.size = target.size;
    document.sha1 = sha1Hex;
    document.key = key;
    document.revisionId = nextRevision_++;
    auto previous = std::find_if(documents_.begin(), documents_.end(), [&](const auto &d) {
        return target.previousRevisionId != 0 && d.revisionId == target.previousRevisionId;
    });
    document.id = previous != documents_.end() ? previous->id
                                               : QStringLiteral("d%1").arg(document.revisionId);
    if (previous != documents_.end()) {
        *previous = document;
    } else {
        documents_.append(document);
    }
    const QString parentType =
        document.folderId.isEmpty() ? QStringLiteral("Room") : QStringLiteral("Folder");
    const QString parentId = document.folderId.isEmpty() ? document.roomId : document.folderId;
    const QString xml =
        QStringLiteral("<document><id>%1</id><parent type=\"%2\"><id>%3</id></parent>"
                       "<current_document_revision><id>%4</id><filename>%5</filename>"
                       "<version>1</version><size>%6</size><checksum>%7</checksum>"
                       "<url>https://api.localhost/r/%4</url></current_document_revision>"
                       "</document>")
            .arg(document.id, parentType, parentId, QString::number(document.revisionId),
                 document.filename.toHtmlEscaped(), QString::number(document.size), sha1Hex);
    return {std::nullopt, xml.toUtf8()};
}

std::optional<ContentModel::StoredRevision> InMemoryContentModel::revision(qint64,
                                                                           qint64 revisionId)
{
    const auto document = documentByRevision(revisionId);
    if (!document || document->deleted) {
        return std::nullopt;
    }
    return StoredRevision{document->key};
}

QString InMemoryContentModel::facebookToken(QString &accountName)
{
    accountName = QStringLiteral("Demo <User>");
    return QStringLiteral("fb token/1");
}

qint64 InMemoryContentModel::addDocument(const QString &filename, const QString &key)
{
    const QMutexLocker lock(&mutex_);
    Document document;
    document.roomId = QStringLiteral("r1");
    document.filename = filename;
    document.key = key;
    document.revisionId = nextRevision_++;
    document.id = QStringLiteral("d%1").arg(document.revisionId);
    documents_.append(document);
    return document.revisionId;
}

void InMemoryContentModel::deleteRevision(qint64 revisionId)
{
    const QMutexLocker lock(&mutex_);
    for (Document &document : documents_) {
        if (document.revisionId == revisionId) {
            document.deleted = true;
        }
    }
}

std::optional<InMemoryContentModel::Document>
InMemoryContentModel::documentByRevision(qint64 revisionId) const
{
    const QMutexLocker lock(&mutex_);
    for (const Document &document : documents_) {
        if (document.revisionId == revisionId) {
            return document;
        }
    }
    return std::nullopt;
}

QList<InMemoryContentModel::Document> InMemoryContentModel::documents() const
{
    const QMutexLocker lock(&mutex_);
    return documents_;
}
