#pragma once

#include "tools/webcontent/ContentModel.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <optional>

// The uploads the web service has granted and not yet turned into documents:
// single-shot uploads by the uuid handed out with their POST policy, and
// multipart uploads by their numeric id, with the S3 upload behind each and
// the part numbers handed out so far.
class UploadLedger
{
public:
    using Target = ContentModel::UploadTarget;

    struct SingleUpload
    {
        QString uuid;
        Target target;
        QString key;
    };

    struct MultipartUpload
    {
        qint64 id = 0;
        Target target;
        QString key;
        QString s3UploadId;
        int partCount = 0;
        qint64 partSize = 0;
        QSet<int> handedOut;
    };

    SingleUpload addSingle(const Target &target);
    std::optional<SingleUpload> single(const QString &uuid) const;
    void removeSingle(const QString &uuid);

    // Reserves an id and the object key of a new multipart upload.
    MultipartUpload reserveMultipart(const Target &target);
    void addMultipart(const MultipartUpload &upload);
    std::optional<MultipartUpload> multipart(qint64 id) const;
    // Records that part number was handed out; false for an unknown upload
    // or a number outside 1..partCount.
    bool handOutPart(qint64 id, int number);
    void removeMultipart(qint64 id);

private:
    mutable QMutex mutex_;
    QMap<QString, SingleUpload> singles_;
    QMap<qint64, MultipartUpload> multiparts_;
    qint64 nextMultipartId_ = 1;
};
