#include "tools/webcontent/ClientLogRoutes.h"

#include "tools/webcontent/ClientLogStore.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"

#include <QDateTime>
#include <QXmlStreamWriter>

#include <httplib.h>

namespace {
constexpr int policyLifetimeSeconds = 3600;

QString param(const httplib::Request &request, const char *name)
{
    return QString::fromStdString(request.get_param_value(name));
}

std::string slotAnswer(const ClientLogStore::ClientLogFile &file, const S3Client &s3,
                       const S3Signer &signer)
{
    const S3Signer::PostPolicy policy =
        signer.postPolicy(s3.endpoint().bucket, file.key,
                          QDateTime::currentDateTimeUtc().addSecs(policyLifetimeSeconds));
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("hash"));
    writer.writeStartElement(QStringLiteral("client-log-file"));
    writer.writeTextElement(QStringLiteral("id"), QString::number(file.id));
    writer.writeStartElement(QStringLiteral("policy"));
    writer.writeTextElement(QStringLiteral("s3bucket"), s3.endpoint().bucket);
    writer.writeTextElement(QStringLiteral("key"), file.key);
    writer.writeTextElement(QStringLiteral("s3accesskey"), signer.accessKeyId());
    writer.writeTextElement(QStringLiteral("policy"), policy.policy);
    writer.writeTextElement(QStringLiteral("sig"), policy.signature);
    writer.writeEndDocument();
    return xml.toStdString();
}
} // namespace

ClientLogRoutes::ClientLogRoutes(ClientLogStore &store, const S3Client &s3, const S3Signer &signer,
                                 SessionCheck hasSession)
    : store_(store)
    , s3_(s3)
    , signer_(signer)
    , hasSession_(std::move(hasSession))
{}

void ClientLogRoutes::install(httplib::Server &server)
{
    server.Get("/corvane/api/client_log_files/new",
               [this](const httplib::Request &request, httplib::Response &response) {
                   if (!hasSession_(request)) {
                       response.status = 401;
                       return;
                   }
                   const QString filename = param(request, "filename");
                   const QString logType = param(request, "log_type");
                   bool sizeOk = false;
                   const qint64 size = param(request, "size").toLongLong(&sizeOk);
                   if (filename.isEmpty() || !sizeOk || size < 0 ||
                       (logType != QLatin1String("crashdump") && logType != QLatin1String("log"))) {
                       response.status = 422;
                       return;
                   }
                   const auto file = store_.create(filename, logType, size);
                   response.set_content(slotAnswer(file, s3_, signer_), "application/xml");
               });
    server.Post(R"(/corvane/api/client_log_files/(\d+)/upload_completed)",
                [this](const httplib::Request &request, httplib::Response &response) {
                    if (!hasSession_(request)) {
                        response.status = 401;
                        return;
                    }
                    const auto file =
                        store_.find(QString::fromStdString(request.matches[1]).toLongLong());
                    if (!file) {
                        response.status = 404;
                        return;
                    }
                    const std::optional<QByteArray> content = s3_.object(file->key);
                    if (!content) {
                        response.status = 422;
                        return;
                    }
                    store_.complete(file->id, *content);
                    response.status = 201;
                });
    server.Post("/corvane/api/error_logs",
                [this](const httplib::Request &request, httplib::Response &response) {
                    if (!hasSession_(request)) {
                        response.status = 401;
                        return;
                    }
                    if (!request.has_file("error_log[trace]")) {
                        response.status = 422;
                        return;
                    }
                    store_.addErrorLog(
                        QString::fromStdString(request.get_file_value("error_log[trace]").content));
                    response.status = 200;
                });
}
