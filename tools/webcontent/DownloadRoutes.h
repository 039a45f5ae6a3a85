#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

namespace httplib {
class Server;
}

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

    void install(httplib::Server &server);

    // The path of a revision's URL on the API host.
    static QString revisionPath(qint64 revisionId);

private:
    struct Ticket
    {
        QString key;
        QString revision;
        QString secret;
    };

    ContentModel &model_;
    const S3Client &s3_;
    ContentFaults &faults_;
    QMutex mutex_;
    QMap<QString, Ticket> tickets_;
};
