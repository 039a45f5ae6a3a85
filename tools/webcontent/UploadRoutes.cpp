#include "tools/webcontent/UploadRoutes.h"

#include "tools/webcontent/ContentFaults.h"
#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/HttpDate.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"
#include "tools/webcontent/UploadAnswers.h"
#include "tools/webcontent/UploadLedger.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <httplib.h>

namespace {
using Request = httplib::Request;
using Response = httplib::Response;

constexpr int policyLifetimeSeconds = 3600;
// {base} is api/rooms/{r} or api/rooms/{r}/folders/{f}.
const std::string base = R"(/corvane/api/rooms/([^/]+)(?:/folders/([^/]+))?)";

QString capture(const Request &request, size_t index)
{
    return index < request.matches.size() ? QString::fromStdString(request.matches[index])
                                          : QString();
}

// A query item or a form field, by its literal name.
QString field(const Request &request, const char *name)
{
    if (request.has_param(name)) {
        return QString::fromStdString(request.get_param_value(name));
    }
    if (request.has_file(name)) {
        return QString::fromStdString(request.get_file_value(name).content);
    }
    return {};
}

qint64 number(const QString &text, bool &ok)
{
    return text.isEmpty() ? (ok = true, 0) : text.toLongLong(&ok);
}

std::optional<ContentModel::UploadTarget> singleTarget(const Request &request)
{
    ContentModel::UploadTarget target;
    target.roomId = capture(request, 1);
    target.folderId = capture(request, 2);
    target.filename = field(request, "files[][filename]");
    bool sizeOk = false;
    bool previousOk = false;
    target.size = field(request, "files[][size]").toLongLong(&sizeOk);
    target.previousRevisionId = number(field(request, "files[][previous_revision_id]"), previousOk);
    if (!sizeOk || !previousOk || target.size < 0) {
        return std::nullopt;
    }
    return target;
}

std::optional<ContentModel::UploadTarget> multipartTarget(const Request &request)
{
    ContentModel::UploadTarget target;
    target.roomId = capture(request, 1);
    target.folderId = capture(request, 2);
    target.filename = field(request, "file[filename]");
    target.documentId = field(request, "file[document_id]");
    bool sizeOk = false;
    bool previousOk = false;
    target.size = field(request, "file[size]").toLongLong(&sizeOk);
    target.previousRevisionId = number(field(request, "file[previous_revision_id]"), previousOk);
    if (!sizeOk || !previousOk || target.size <= 0) {
        return std::nullopt;
    }
    return target;
}

bool sameParent(const ContentModel::UploadTarget &target, const Request &request)
{
    return target.roomId == capture(request, 1) && target.folderId == capture(request, 2);
}

QByteArray xmlOf(const std::function<void(QXmlStreamWriter &)> &write)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    write(writer);
    writer.writeEndDocument();
    return xml;
}

std::string filenameRefusal()
{
    return xmlOf([](QXmlStreamWriter &writer) {
               writer.writeStartElement(QStringLiteral("Error"));
               writer.writeTextElement(QStringLiteral("Code"), QStringLiteral("AccessDenied"));
               writer.writeTextElement(
                   QStringLiteral("Message"),
                   QStringLiteral("Invalid according to Policy: Policy Condition failed: "
                                  "[\"starts-with\", \"$Filename\", \"\"]"));
           })
        .toStdString();
}

// The part numbers and ETags of a completion: fields "parts[N]".
std::optional<QMap<int, QString>> reportedParts(const Request &request)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^parts\[([1-9][0-9]{0,4})\]$)"));
    QMap<int, QString> parts;
    for (const auto &[name, file] : request.files) {
        const auto match = pattern.match(QString::fromStdString(name));
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        parts.insert(match.captured(1).toInt(), QString::fromStdString(file.content));
    }
    return parts;
}
} // namespace

UploadRoutes::UploadRoutes(ContentModel &model, UploadLedger &ledger, const S3Client &s3,
                           const S3Signer &signer, ContentFaults &faults)
    : model_(model)
    , ledger_(ledger)
    , s3_(s3)
    , signer_(signer)
    , faults_(faults)
{}

void UploadRoutes::install(httplib::Server &server)
{
    server.Get(base + "/uploads/new", [this](const Request &request, Response &response) {
        const auto user = model_.sessionUser(request);
        if (!user) {
            response.status = 401;
            return;
        }
        const auto target = singleTarget(request);
        if (!target) {
            UploadAnswers::refusePolicy(response, {422, QStringLiteral("InvalidRequest")});
            return;
        }
        if (const auto refusal = model_.checkUpload(*user, *target)) {
            UploadAnswers::refusePolicy(response, *refusal);
            return;
        }
        if (ContentFaults::take(faults_.refuseFilename)) {
            response.status = 403;
            response.set_content(filenameRefusal(), "application/xml");
            return;
        }
        const UploadLedger::SingleUpload upload = ledger_.addSingle(*target);
        const S3Signer::PostPolicy policy =
            signer_.postPolicy(s3_.endpoint().bucket, upload.key,
                               QDateTime::currentDateTimeUtc().addSecs(policyLifetimeSeconds));
        response.set_content(
            xmlOf([&](QXmlStreamWriter &writer) {
                writer.writeStartElement(QStringLiteral("hash"));
                writer.writeStartElement(QStringLiteral("first"));
                writer.writeTextElement(QStringLiteral("uuid"), upload.uuid);
                writer.writeTextElement(QStringLiteral("s3bucket"), s3_.endpoint().bucket);
                writer.writeTextElement(QStringLiteral("key"), upload.key);
                writer.writeTextElement(QStringLiteral("s3accesskey"), signer_.accessKeyId());
                writer.writeTextElement(QStringLiteral("policy"), policy.policy);
                writer.writeTextElement(QStringLiteral("sig"), policy.signature);
            }).toStdString(),
            "application/xml");
    });

    server.Post(base + "/uploads", [this](const Request &request, Response &response) {
        const auto user = model_.sessionUser(request);
        if (!user) {
            response.status = 401;
            return;
        }
        const auto pending = ledger_.single(field(request, "files[][uuid]"));
        const auto target = singleTarget(request);
        if (!pending || !target || !sameParent(pending->target, request)) {
            UploadAnswers::refuseCompletion(response, {422, QStringLiteral("UploadNotFound")});
            return;
        }
        UploadAnswers::complete(response, model_, s3_, *user, *target, pending->key);
        if (response.status == 200) {
            ledger_.removeSingle(pending->uuid);
        }
    });

    server.Post(base + "/multipart_uploads", [this](const Request &request, Response &response) {
        const auto user = model_.sessionUser(request);
        if (!user) {
            response.status = 401;
            return;
        }
        const auto target = multipartTarget(request);
        if (!target) {
            UploadAnswers::refuseMultipart(response, {422, QStringLiteral("InvalidRequest")});
            return;
        }
        if (const auto refusal = model_.checkUpload(*user, *target)) {
            UploadAnswers::refuseMultipart(response, *refusal);
            return;
        }
        UploadLedger::MultipartUpload upload = ledger_.reserveMultipart(*target);
        const std::optional<QString> s3UploadId = s3_.initiateMultipart(upload.key);
        if (!s3UploadId) {
            response.status = 503;
            return;
        }
        upload.s3UploadId = *s3UploadId;
        upload.partSize = partSize;
        upload.partCount = static_cast<int>((target->size + partSize - 1) / partSize);
        ledger_.addMultipart(upload);
        response.set_content(
            xmlOf([&](QXmlStreamWriter &writer) {
                writer.writeStartElement(QStringLiteral("multipart_upload"));
                writer.writeTextElement(QStringLiteral("id"), QString::number(upload.id));
                writer.writeStartElement(QStringLiteral("parts"));
                writer.writeTextElement(QStringLiteral("count"), QString::number(upload.partCount));
                writer.writeTextElement(QStringLiteral("size"), QString::number(upload.partSize));
            }).toStdString(),
            "application/xml");
    });

    server.Get(base + R"(/multipart_uploads/(\d+)/parts/(\d+))", [this](const Request &request,
                                                                        Response &response) {
        const auto user = model_.sessionUser(request);
        if (!user) {
            response.status = 401;
            return;
        }
        const qint64 id = capture(request, 3).toLongLong();
        const int number = capture(request, 4).toInt();
        const auto upload = ledger_.multipart(id);
        if (!upload || !sameParent(upload->target, request) || !ledger_.handOutPart(id, number)) {
            response.status = 404;
            return;
        }
        const QString date = HttpDate::format(QDateTime::currentDateTimeUtc());
        QString url =
            s3_.endpoint().objectUrl(upload->key) +
            QStringLiteral("?partNumber=%1&uploadId=%2").arg(number).arg(upload->s3UploadId);
        if (ContentFaults::take(faults_.missingParts)) {
            url = QStringLiteral("https://%1/corvane/missing_part")
                      .arg(QString::fromStdString(request.get_header_value("Host")));
        }
        const QString authorization = signer_.partAuthorization(
            date, s3_.endpoint().bucket, upload->key, number, upload->s3UploadId);
        response.set_content(xmlOf([&](QXmlStreamWriter &writer) {
                                 writer.writeStartElement(QStringLiteral("part"));
                                 writer.writeStartElement(QStringLiteral("request"));
                                 writer.writeTextElement(QStringLiteral("url"), url);
                                 writer.writeStartElement(QStringLiteral("headers"));
                                 writer.writeTextElement(QStringLiteral("authorization"),
                                                         authorization);
                                 writer.writeTextElement(QStringLiteral("date"), date);
                             }).toStdString(),
                             "application/xml");
    });

    server.Put("/corvane/missing_part",
               [](const Request &, Response &response) { response.status = 404; });

    server.Post(base + R"(/multipart_uploads/(\d+)/complete)", [this](const Request &request,
                                                                      Response &response) {
        const auto user = model_.sessionUser(request);
        if (!user) {
            response.status = 401;
            return;
        }
        const auto upload = ledger_.multipart(capture(request, 3).toLongLong());
        if (!upload || !sameParent(upload->target, request)) {
            response.status = 404;
            return;
        }
        const auto parts = reportedParts(request);
        // s3rver falls over on a part it never received: complete
        // only a full set of parts that were handed out.
        if (!parts || parts->size() != upload->partCount || parts->lastKey() != upload->partCount ||
            !std::all_of(parts->keyBegin(), parts->keyEnd(),
                         [&](int n) { return upload->handedOut.contains(n); })) {
            UploadAnswers::refuseCompletion(response, {422, QStringLiteral("InvalidPart")});
            return;
        }
        if (!s3_.completeMultipart(upload->key, upload->s3UploadId, *parts)) {
            UploadAnswers::refuseCompletion(response, {422, QStringLiteral("InvalidPart")});
            return;
        }
        const std::optional<qint64> size = s3_.objectSize(upload->key);
        ContentModel::UploadTarget target = upload->target;
        target.size = size.value_or(-1);
        UploadAnswers::complete(response, model_, s3_, *user, target, upload->key);
        ledger_.removeMultipart(upload->id);
    });
}
