#pragma once

#include "tools/webservice/server/Router.h"

class ClientLogStore;
class S3Client;
class S3Signer;

// The calls by which a client hands in a crash dump or its log: an upload
// slot with an S3 POST policy, then the completion, after which the service
// keeps the uploaded file.
class ClientLogRoutes
{
public:
    ClientLogRoutes(ClientLogStore &store, const S3Client &s3, const S3Signer &signer);

    void registerRoutes(webservice::Router &router);

private:
    webservice::ServiceReply newSlot(webservice::ServiceRequest &request);
    webservice::ServiceReply completed(webservice::ServiceRequest &request);

    ClientLogStore &store_;
    const S3Client &s3_;
    const S3Signer &signer_;
};
