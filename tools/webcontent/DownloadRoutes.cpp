#include "tools/webcontent/DownloadRoutes.h"

#include "tools/webcontent/ContentFaults.h"
#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/PseudoUrl.h"
#include "tools/webcontent/S3Client.h"

#include "tools/webservice/server/WireText.h"

#include <QMutexLocker>
#include <QUuid>

using webservice::Access;
using webservice::ServiceReply;
using webservice::ServiceRequest;

namespace {
const std::string noteValue = "a b&c";

std::string newSecret()
{
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

ServiceReply redirectTo(const std::string &location)
{
    ServiceReply reply = ServiceReply::empty(302);
    reply.setHeader("Location", location);
    return reply;
}

std::string valueOf(const std::string *value)
{
    return value != nullptr ? *value : std::string();
}
} // namespace

DownloadRoutes::DownloadRoutes(ContentModel &model, const S3Client &s3, ContentFaults &faults)
    : model_(model)
    , s3_(s3)
    , faults_(faults)
{}

void DownloadRoutes::registerRoutes(webservice::Router &router)
{
    router.add("document_revisions.download", "GET", "/corvane/api/document_revisions/{}/download",
               Access::Session, [this](ServiceRequest &request) { return redirect(request); });
    router.add("pseudo_downloads.fetch", "POST", "/corvane/api/pseudo_downloads/{}", Access::Public,
               [this](ServiceRequest &request) { return pseudoDownload(request); });
}

ServiceReply DownloadRoutes::redirect(ServiceRequest &request)
{
    const std::string &revision = request.argument(0);
    const auto id = webservice::parseInteger(revision);
    const auto key = id ? model_.revisionKey(request.userId, *id) : std::nullopt;
    if (!key) {
        return ServiceReply::notFound();
    }
    const QString objectKey = QString::fromStdString(*key);
    if (!faults_.pseudoDownloads) {
        return redirectTo(s3_.endpoint().objectUrl(objectKey).toStdString());
    }
    const Ticket ticket{objectKey, revision, newSecret()};
    const std::string ticketId = newSecret();
    {
        const QMutexLocker lock(&mutex_);
        tickets_.insert(QString::fromStdString(ticketId), ticket);
    }
    PseudoUrl url;
    url.authority = QString::fromStdString(request.header("Host"));
    url.path = QStringLiteral("/corvane/api/pseudo_downloads/") + QString::fromStdString(ticketId);
    url.verb = QStringLiteral("POST");
    url.query = {{QStringLiteral("revision"), QString::fromStdString(revision)},
                 {QStringLiteral("note"), QString::fromStdString(noteValue)}};
    url.headers = {{QStringLiteral("X-Corvane-Ticket"), QString::fromStdString(ticket.secret)}};
    url.body = QByteArray::fromStdString("ticket=" + ticket.secret);
    return redirectTo(url.toEncoded().toStdString());
}

ServiceReply DownloadRoutes::pseudoDownload(ServiceRequest &request)
{
    Ticket ticket;
    {
        const QMutexLocker lock(&mutex_);
        const auto it = tickets_.constFind(QString::fromStdString(request.argument(0)));
        if (it == tickets_.cend()) {
            return ServiceReply::notFound();
        }
        ticket = *it;
    }
    // Every piece the pseudo-URL described must have arrived.
    const bool described = valueOf(request.queryItem("revision")) == ticket.revision &&
                           valueOf(request.queryItem("note")) == noteValue &&
                           request.header("X-Corvane-Ticket") == ticket.secret &&
                           request.body == "ticket=" + ticket.secret;
    if (!described) {
        return ServiceReply::badRequest("not the request the download described");
    }
    const std::optional<QByteArray> content = s3_.object(ticket.key);
    if (!content) {
        return ServiceReply::notFound();
    }
    ServiceReply reply = ServiceReply::xml(content->toStdString());
    reply.contentType = "application/octet-stream";
    return reply;
}
