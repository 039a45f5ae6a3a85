/*
 * Keeps the single-shot uploads by uuid and the multipart uploads by id, under one mutex, until
 * their completion removes them. Lookups return copies, so a MultipartUpload a caller holds does
 * not see parts handed out after it was read.
 */
#include "tools/webcontent/UploadLedger.h"

#include <QMutexLocker>
#include <QUuid>

UploadLedger::SingleUpload UploadLedger::addSingle(const Target &target)
{
    const QMutexLocker lock(&mutex_);
    SingleUpload upload;
    upload.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    upload.target = target;
    // The S3 object is named after the fresh uuid, so each grant gets its own object.
    upload.key = QStringLiteral("uploads/") + upload.uuid;
    singles_.insert(upload.uuid, upload);
    return upload;
}

std::optional<UploadLedger::SingleUpload> UploadLedger::single(const QString &uuid) const
{
    const QMutexLocker lock(&mutex_);
    const auto it = singles_.constFind(uuid);
    if (it == singles_.cend()) {
        return std::nullopt;
    }
    return *it;
}

void UploadLedger::removeSingle(const QString &uuid)
{
    const QMutexLocker lock(&mutex_);
    singles_.remove(uuid);
}

UploadLedger::MultipartUpload UploadLedger::reserveMultipart(const Target &target)
{
    const QMutexLocker lock(&mutex_);
    MultipartUpload upload;
    // The id is taken here, but nothing is stored until addMultipart, so an upload whose S3 start
    // fails leaves only a skipped id.
    upload.id = nextMultipartId_++;
    upload.target = target;
    upload.key = QStringLiteral("multipart/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return upload;
}

void UploadLedger::addMultipart(const MultipartUpload &upload)
{
    const QMutexLocker lock(&mutex_);
    multiparts_.insert(upload.id, upload);
}

std::optional<UploadLedger::MultipartUpload> UploadLedger::multipart(qint64 id) const
{
    const QMutexLocker lock(&mutex_);
    const auto it = multiparts_.constFind(id);
    if (it == multiparts_.cend()) {
        return std::nullopt;
    }
    return *it;
}

bool UploadLedger::handOutPart(qint64 id, int number)
{
    const QMutexLocker lock(&mutex_);
    const auto it = multiparts_.find(id);
    if (it == multiparts_.end() || number < 1 || number > it->partCount) {
        return false;
    }
    // handedOut is a set, so handing out the same number twice is not an error.
    it->handedOut.insert(number);
    return true;
}

void UploadLedger::removeMultipart(qint64 id)
{
    const QMutexLocker lock(&mutex_);
    multiparts_.remove(id);
}
