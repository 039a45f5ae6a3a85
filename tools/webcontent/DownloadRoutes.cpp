#include "tools/webcontent/DownloadRoutes.h"

#include "tools/webcontent/ContentFaults.h"
#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/PseudoUrl.h"
#include "tools/webcontent/S3Client.h"

#include <QMutexLocker>
#include <QUuid>

#include <httplib.h>

namespace {
using Request = httplib::Request;
using Response = httplib::Response;

QString newSecret()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}
} // namespace

DownloadRoutes::DownloadRoutes(ContentModel &model, const S3Client &s3, ContentFaults &faults)
    : model_(model)
    , s3_(s3)
    , faults_(faults)
{}

QString DownloadRoutes::revisionPath(qint64 revisionId)
{
    return QStringLiteral("/corvane/api/document_revisions/%1/content").arg(revisionId);
}

void DownloadRoutes::install(httplib::Server &server)
{
    server.Get(R"(/corvane/api/document_revisions/(\d+)/content)", [this](const Request &request,
                                                                          Response &response) {
        const auto user = model_.sessionUser(request);
        if (!user) {
            response.status = 401;
            return;
        }
        const QString revision = QString::fromStdString(request.matches[1]);
        const auto stored = model_.revision(*user, revision.toLongLong());
        if (!stored) {
            response.status = 404;
            return;
        }
        if (!faults_.pseudoDownloads) {
            response.set_redirect(s3_.endpoint().objectUrl(stored->key).toStdString(), 302);
            return;
        }
        const Ticket ticket{stored->key, revision, newSecret()};
        const QString id = newSecret();
        {
            const QMutexLocker lock(&mutex_);
            tickets_.insert(id, ticket);
        }
        PseudoUrl url;
        url.authority = QString::fromStdString(request.get_header_value("Host"));
        url.path = QStringLiteral("/corvane/api/pseudo_downloads/") + id;
        url.verb = QStringLiteral("POST");
        url.query = {{QStringLiteral("revision"), revision},
                     {QStringLiteral("note"), QStringLiteral("a b&c")}};
        url.headers = {{QStringLiteral("X-Corvane-Ticket"), ticket.secret}};
        url.body = "ticket=" + ticket.secret.toUtf8();
        response.set_redirect(url.toEncoded().toStdString(), 302);
    });

    server.Post(R"(/corvane/api/pseudo_downloads/([0-9a-f]+))", [this](const Request &request,
                                                                       Response &response) {
        Ticket ticket;
        {
            const QMutexLocker lock(&mutex_);
            const auto it = tickets_.constFind(QString::fromStdString(request.matches[1]));
            if (it == tickets_.cend()) {
                response.status = 404;
                return;
            }
            ticket = *it;
        }
        // Every piece the pseudo-URL described must have arrived.
        const bool described =
            request.get_param_value("revision") == ticket.revision.toStdString() &&
            request.get_param_value("note") == "a b&c" &&
            request.get_header_value("X-Corvane-Ticket") == ticket.secret.toStdString() &&
            request.body == "ticket=" + ticket.secret.toStdString();
        if (!described) {
            response.status = 400;
            return;
        }
        const std::optional<QByteArray> content = s3_.object(ticket.key);
        if (!content) {
            response.status = 404;
            return;
        }
        response.set_content(content->toStdString(), "application/octet-stream");
    });
}
