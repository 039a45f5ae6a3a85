#pragma once

#include "core/base/VStatus.h"

#include <QSharedPointer>
#include <QString>

class ApiExchange;
class File;
class Logger;
class UploadChannel;
class VNetworkConnection;
struct S3UploadPolicy;
struct UploadInfo;

// The upload of a whole document in one go: the service grants an S3 policy,
// a copy of the file is posted to S3 under it, and the service is told the
// upload is complete and answers with the new document or revision.
class SingleShotUploader
{
public:
    SingleShotUploader(VNetworkConnection &client, ApiExchange &exchange, UploadChannel &channel,
                       Logger *logger);
    SingleShotUploader(const SingleShotUploader &) = delete;
    SingleShotUploader &operator=(const SingleShotUploader &) = delete;

    VStatus askPolicy(const UploadInfo &info, QString &uuid, S3UploadPolicy &policy);
    VStatus complete(const UploadInfo &info, const QString &uuid, QSharedPointer<File> &document);
    VStatus newFile(const UploadInfo &info, QSharedPointer<File> &document);
    VStatus newFileRevision(const UploadInfo &info, QSharedPointer<File> &document);
    // newFile in two halves, for a copy of the file that the caller made:
    // the copy's bytes sent under a policy of the service, which creates
    // nothing a listing shows, and the completion that creates the document.
    VStatus sendNewFileCopy(const UploadInfo &info, const QString &copyPath, QString &uuid);
    VStatus completeNewFile(const UploadInfo &info, const QString &uuid, const QString &copyPath,
                            QSharedPointer<File> &document);

private:
    VStatus upload(const QString &callName, const UploadInfo &info, QSharedPointer<File> &document);
    VStatus policyFor(const QString &callName, const UploadInfo &info, QString &uuid,
                      S3UploadPolicy &policy);
    VStatus sendCopy(const QString &callName, const UploadInfo &info, const QString &copyPath,
                     const S3UploadPolicy &policy);
    VStatus completeCopy(const QString &callName, const UploadInfo &info, const QString &uuid,
                         const QString &copyPath, QSharedPointer<File> &document);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
    UploadChannel &channel_;
    Logger *logger_;
};
