#pragma once

#include <QtGlobal>

namespace httplib {
class Server;
}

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

    void install(httplib::Server &server);

    // Bytes per part of a multipart upload (S3's smallest part size).
    static constexpr qint64 partSize = 5 * 1024 * 1024;

private:
    ContentModel &model_;
    UploadLedger &ledger_;
    const S3Client &s3_;
    const S3Signer &signer_;
    ContentFaults &faults_;
};
