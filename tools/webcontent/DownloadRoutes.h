#pragma once

#include "tools/webservice/server/Router.h"

#include <QMap>
#include <QMutex>
#include <QString>

class ContentModel;
class S3Client;
struct ContentFaults;

// Revision URLs on the API host. Each answers with a redirection: to the
// object in S3, or, when the faults ask for it, to a "cova+https" pseudo-URL
// that describes a POST with query, header and body which the service checks
// and answers with the content itself.
class DownloadRoutes
{
public:
    DownloadRoutes(ContentModel &model, const S3Client &s3, ContentFaults &faults);

    void registerRoutes(webservice::Router &router);

private:
    struct Ticket
    {
        QString key;
        std::string revision;
        std::string secret;
    };

    webservice::ServiceReply redirect(webservice::ServiceRequest &request);
    webservice::ServiceReply pseudoDownload(webservice::ServiceRequest &request);

    ContentModel &model_;
    const S3Client &s3_;
    ContentFaults &faults_;
    QMutex mutex_;
    QMap<QString, Ticket> tickets_;
};
