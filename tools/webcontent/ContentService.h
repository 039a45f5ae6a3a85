#pragma once

#include "tools/webcontent/ClientLogRoutes.h"
#include "tools/webcontent/ClientLogStore.h"
#include "tools/webcontent/ContentFaults.h"
#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/DownloadRoutes.h"
#include "tools/webcontent/FacebookRoutes.h"
#include "tools/webcontent/IconStore.h"
#include "tools/webcontent/ReleaseFeed.h"
#include "tools/webcontent/ReleaseRoutes.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"
#include "tools/webcontent/UploadLedger.h"
#include "tools/webcontent/UploadRoutes.h"

namespace webservice {
class WebServiceServer;
}

// The part of the service that moves file content: downloads, uploads
// (single-shot and multipart) through the S3 bucket, crash and log uploads,
// the update feed, the icons and the Facebook connect page. Install it on
// the server before the server starts.
class ContentService
{
public:
    ContentService(webservice::WebServiceServer &server, const S3Endpoint &s3);

    const S3Client &s3() const { return s3_; }
    ContentFaults &faults() { return faults_; }
    ClientLogStore &clientLogs() { return clientLogs_; }
    ReleaseFeed &releases() { return releases_; }
    IconStore &icons() { return icons_; }

    // A new document with this content, stored in the bucket as an upload
    // would be (the room's events record it); its id, or nothing.
    std::optional<std::string> seedDocument(const std::string &roomId, const std::string &folderId,
                                            const std::string &filename, const QByteArray &content);

    // A new revision of the document with this content, stored the same way;
    // the revision's id, or nothing.
    std::optional<std::string> seedRevision(const std::string &roomId,
                                            const std::string &documentId,
                                            const QByteArray &content);

private:
    // The content stored in the bucket, as the revision that describes it.
    std::optional<webservice::DocumentRevision> storeContent(const QByteArray &content);

    webservice::WebServiceServer &server_;
    S3Client s3_;
    S3Signer signer_;
    ContentFaults faults_;
    ClientLogStore clientLogs_;
    ReleaseFeed releases_;
    IconStore icons_;
    UploadLedger ledger_;
    ContentModel model_;
    UploadRoutes uploads_;
    DownloadRoutes downloads_;
    ClientLogRoutes clientLogRoutes_;
    ReleaseRoutes releaseRoutes_;
    FacebookRoutes facebook_;
};
