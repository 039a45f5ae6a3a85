#pragma once

#include "tools/webservice/server/Router.h"

#include <QtGlobal>

class ContentModel;
class S3Client;
class S3Signer;
class UploadLedger;
struct ContentFaults;

// The upload calls of a room or folder: the single-shot road (a POST policy
// for the bucket, then the completion) and the multipart road (creation,
// signed part requests, completion). The service, never the client, holds
// the S3 secret and starts and ends multipart uploads in S3.
class UploadRoutes
{
public:
    UploadRoutes(ContentModel &model, UploadLedger &ledger, const S3Client &s3,
                 const S3Signer &signer, ContentFaults &faults);

    void registerRoutes(webservice::Router &router);

    // Bytes per part of a multipart upload (S3's smallest part size).
    static constexpr qint64 partSize = 5 * 1024 * 1024;

private:
    webservice::ServiceReply policy(webservice::ServiceRequest &request);
    webservice::ServiceReply completeSingle(webservice::ServiceRequest &request);
    webservice::ServiceReply createMultipart(webservice::ServiceRequest &request);
    webservice::ServiceReply part(webservice::ServiceRequest &request);
    webservice::ServiceReply completeMultipart(webservice::ServiceRequest &request);

    ContentModel &model_;
    UploadLedger &ledger_;
    const S3Client &s3_;
    const S3Signer &signer_;
    ContentFaults &faults_;
};
