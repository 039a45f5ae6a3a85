/*
 * Handles the session-only upload calls for rooms and folders. Single-shot uploads get a signed S3
 * POST policy; multipart uploads get an S3 upload and signed part URLs. Both end by reading the
 * object back and making a document. UploadLedger carries each grant between calls, so a
 * completion is accepted only for an id or uuid it holds, with the same room and folder in the
 * path. The calls run policy then completeSingle, or createMultipart, then part for each number,
 * then completeMultipart, which needs every part number handed out.
 */
#include "tools/webcontent/UploadRoutes.h"

#include "tools/webcontent/ContentFaults.h"
#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/HttpDate.h"
#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3Signer.h"
#include "tools/webcontent/UploadAnswers.h"
#include "tools/webcontent/UploadLedger.h"

#include "tools/webservice/model/XmlWriter.h"
#include "tools/webservice/server/WireText.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

using webservice::Access;
using webservice::ServiceReply;
using webservice::ServiceRequest;
using webservice::XmlWriter;

namespace {
// A query item or a form field, by its literal name; empty when absent.
std::string field(const ServiceRequest &request, const std::string &name)
{
    // A query item wins over a form field of the same name.
    if (const std::string *value = request.queryItem(name)) {
        return *value;
    }
    if (const std::string *value = request.field(name)) {
        return *value;
    }
    return {};
}

// A number field; absent reads as 0 when optional.
std::optional<std::int64_t> numberField(const ServiceRequest &request, const std::string &name,
                                        bool optional)
{
    const std::string text = field(request, name);
    if (text.empty() && optional) {
        return 0;
    }
    return webservice::parseInteger(text);
}

// {base} is rooms/{r} or rooms/{r}/folders/{f}; extraArguments follow it.
ContentModel::UploadTarget parentOf(const ServiceRequest &request, std::size_t extraArguments)
{
    ContentModel::UploadTarget target;
    target.roomId = request.argument(0);
    // Counts path arguments: rooms/7/uploads gives one and rooms/7/folders/9/uploads gives two, so
    // with no extra arguments a second one is the folder.
    if (request.pathArguments.size() == 2 + extraArguments) {
        target.folderId = request.argument(1);
    }
    return target;
}

std::optional<ContentModel::UploadTarget> singleTarget(const ServiceRequest &request)
{
    ContentModel::UploadTarget target = parentOf(request, 0);
    target.filename = field(request, "files[][filename]");
    const auto size = numberField(request, "files[][size]", false);
    const auto previous = numberField(request, "files[][previous_revision_id]", true);
    // A zero-byte file is allowed here; a negative size or an unparsable number refuses.
    if (!size || !previous || *size < 0) {
        return std::nullopt;
    }
    target.size = *size;
    target.previousRevisionId = *previous;
    return target;
}

std::optional<ContentModel::UploadTarget> multipartTarget(const ServiceRequest &request)
{
    ContentModel::UploadTarget target = parentOf(request, 0);
    target.filename = field(request, "file[filename]");
    target.documentId = field(request, "file[document_id]");
    const auto size = numberField(request, "file[size]", false);
    const auto previous = numberField(request, "file[previous_revision_id]", true);
    // Unlike the single-shot path, a multipart upload needs at least one byte.
    if (!size || !previous || *size <= 0) {
        return std::nullopt;
    }
    target.size = *size;
    target.previousRevisionId = *previous;
    return target;
}

bool sameParent(const ContentModel::UploadTarget &target, const ServiceRequest &request,
                std::size_t extraArguments)
{
    const ContentModel::UploadTarget parent = parentOf(request, extraArguments);
    return target.roomId == parent.roomId && target.folderId == parent.folderId;
}

// The part numbers and ETags of a completion: fields "parts[N]".
std::optional<QMap<int, QString>> reportedParts(const ServiceRequest &request)
{
    // Every form field must be a part entry, or the whole report fails; part numbers run from 1 to
    // 99999 with no leading zeros.
    static const QRegularExpression pattern(QStringLiteral(R"(^parts\[([1-9][0-9]{0,4})\]$)"));
    QMap<int, QString> parts;
    for (const auto &[name, value] : request.form) {
        const auto match = pattern.match(QString::fromStdString(name));
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        parts.insert(match.captured(1).toInt(), QString::fromStdString(value));
    }
    return parts;
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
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

void UploadRoutes::registerRoutes(webservice::Router &router)
{
    // Turns a member handler into a router callback bound to this object.
    const auto call = [this](ServiceReply (UploadRoutes::*member)(ServiceRequest &)) {
        return [this, member](ServiceRequest &request) { return (this->*member)(request); };
    };
    // Each route is registered twice, once under a room and once under a folder; the folder route
    // names carry the "folder_" prefix.
    const std::pair<std::string, std::string> bases[] = {
        {"", "/corvane/api/rooms/{}"}, {"folder_", "/corvane/api/rooms/{}/folders/{}"}};
    for (const auto &[prefix, base] : bases) {
        // The refusal set on a route gives the router a reply for a code in the same XML shape its
        // handler uses for refusals.
        router
            .add(prefix + "uploads.new", "GET", base + "/uploads/new", Access::Session,
                 call(&UploadRoutes::policy))
            .refusal = [](const std::string &code) {
            return UploadAnswers::refusePolicy({422, code});
        };
        router
            .add(prefix + "uploads.create", "POST", base + "/uploads", Access::Session,
                 call(&UploadRoutes::completeSingle))
            .refusal = [](const std::string &code) {
            return UploadAnswers::refuseCompletion({422, code});
        };
        router
            .add(prefix + "multipart_uploads.create", "POST", base + "/multipart_uploads",
                 Access::Session, call(&UploadRoutes::createMultipart))
            .refusal = [](const std::string &code) {
            return UploadAnswers::refuseMultipart({422, code});
        };
        router.add(prefix + "multipart_uploads.part", "GET",
                   base + "/multipart_uploads/{}/parts/{}", Access::Session,
                   call(&UploadRoutes::part));
        router
            .add(prefix + "multipart_uploads.complete", "POST",
                 base + "/multipart_uploads/{}/complete", Access::Session,
                 call(&UploadRoutes::completeMultipart))
            .refusal = [](const std::string &code) {
            return UploadAnswers::refuseCompletion({422, code});
        };
    }
    // Part URLs point here when the missingParts fault is taken; it answers 404 to any PUT.
    router.add("missing_part", "PUT", "/corvane/missing_part", Access::Public,
               [](ServiceRequest &) { return ServiceReply::empty(404); });
}

ServiceReply UploadRoutes::policy(ServiceRequest &request)
{
    const auto target = singleTarget(request);
    if (!target) {
        return UploadAnswers::refusePolicy({422, "MissingParameter"});
    }
    if (const auto refusal = model_.checkUpload(request, *target)) {
        return UploadAnswers::refusePolicy(*refusal);
    }
    // The grant is recorded before signing, so the uuid handed out can be looked up at completion.
    const UploadLedger::SingleUpload upload = ledger_.addSingle(*target);
    const S3Signer::PostPolicy signed_ = signer_.postPolicy(s3_.endpoint().bucket, upload.key);
    XmlWriter xml;
    xml.open("hash")
        .open("first")
        .leaf("uuid", upload.uuid.toStdString())
        .leaf("s3bucket", s3_.endpoint().bucket.toStdString())
        .leaf("key", upload.key.toStdString())
        .leaf("s3accesskey", signer_.accessKeyId().toStdString())
        .leaf("policy", signed_.policy.toStdString())
        .leaf("sig", signed_.signature.toStdString());
    return ServiceReply::xml(xml.document());
}

ServiceReply UploadRoutes::completeSingle(ServiceRequest &request)
{
    // The uuid picks the grant, but the size and name used are the ones this request sends again.
    const auto pending = ledger_.single(text(field(request, "files[][uuid]")));
    const auto target = singleTarget(request);
    if (!pending || !target || !sameParent(pending->target, request, 0)) {
        return UploadAnswers::refuseCompletion({422, "UploadNotFound"});
    }
    ServiceReply reply = UploadAnswers::complete(model_, s3_, request, *target, pending->key);
    // Only a successful completion removes the grant, so a refused one can be tried again with the
    // same uuid.
    if (reply.status == 200) {
        ledger_.removeSingle(pending->uuid);
    }
    return reply;
}

ServiceReply UploadRoutes::createMultipart(ServiceRequest &request)
{
    const auto target = multipartTarget(request);
    if (!target) {
        return UploadAnswers::refuseMultipart({422, "MissingParameter"});
    }
    if (const auto refusal = model_.checkUpload(request, *target)) {
        return UploadAnswers::refuseMultipart(*refusal);
    }
    UploadLedger::MultipartUpload upload = ledger_.reserveMultipart(*target);
    const std::optional<QString> s3UploadId = s3_.initiateMultipart(upload.key);
    if (!s3UploadId) {
        return ServiceReply::error(503, "storage unavailable");
    }
    upload.s3UploadId = *s3UploadId;
    upload.partSize = partSize;
    // Rounds up: with a part size of 5 and a file of 12, this gives (12 + 4) / 5 = 3 parts, the
    // last holding 2 bytes.
    upload.partCount = static_cast<int>((target->size + partSize - 1) / partSize);
    ledger_.addMultipart(upload);
    XmlWriter xml;
    xml.open("multipart_upload")
        .leaf("id", upload.id)
        .open("parts")
        .leaf("count", upload.partCount)
        .leaf("size", upload.partSize);
    return ServiceReply::xml(xml.document());
}

ServiceReply UploadRoutes::part(ServiceRequest &request)
{
    // Counts from the end because the base has one or two arguments. For example,
    // rooms/7/folders/9/multipart_uploads/3/parts/2 gives 7, 9, 3, 2, so the id is 3 and the
    // number is 2.
    const std::size_t count = request.pathArguments.size();
    const auto id = webservice::parseInteger(request.argument(count - 2));
    const auto number = webservice::parseInteger(request.argument(count - 1));
    const auto upload = id ? ledger_.multipart(*id) : std::nullopt;
    // handOutPart comes last, so a number is recorded only once the upload, its room and its
    // folder check out.
    if (!upload || !number || !sameParent(upload->target, request, 2) ||
        !ledger_.handOutPart(*id, static_cast<int>(*number))) {
        return ServiceReply::notFound();
    }
    const QString date = HttpDate::format(QDateTime::currentDateTimeUtc());
    QString url = s3_.endpoint().objectUrl(upload->key) +
                  QStringLiteral("?partNumber=%1&uploadId=%2").arg(*number).arg(upload->s3UploadId);
    // When the fault is taken, the URL leads to this host's missing_part route, while the
    // signature below still covers the real key.
    if (ContentFaults::take(faults_.missingParts)) {
        url = QStringLiteral("https://%1/corvane/missing_part").arg(text(request.header("Host")));
    }
    // The same date string goes into the signature and into the date header, which the client must
    // send unchanged.
    const QString authorization = signer_.partAuthorization(
        date, s3_.endpoint().bucket, upload->key, static_cast<int>(*number), upload->s3UploadId);
    XmlWriter xml;
    xml.open("part")
        .open("request")
        .leaf("url", url.toStdString())
        .open("headers")
        .leaf("authorization", authorization.toStdString())
        .leaf("date", date.toStdString());
    return ServiceReply::xml(xml.document());
}

ServiceReply UploadRoutes::completeMultipart(ServiceRequest &request)
{
    // The upload id is the last path argument in both the room and the folder form.
    const auto id = webservice::parseInteger(request.argument(request.pathArguments.size() - 1));
    const auto upload = id ? ledger_.multipart(*id) : std::nullopt;
    if (!upload || !sameParent(upload->target, request, 1)) {
        return ServiceReply::notFound();
    }
    const auto parts = reportedParts(request);
    // s3rver falls over on a part it never received: complete only a full
    // set of parts that were handed out.
    const bool complete = parts && parts->size() == upload->partCount &&
                          parts->lastKey() == upload->partCount &&
                          std::all_of(parts->keyBegin(), parts->keyEnd(),
                                      [&](int n) { return upload->handedOut.contains(n); });
    // Keys are distinct and start at 1, so a matching count and last key mean exactly
    // 1..partCount: for 3 parts, {1,2,3} passes and {1,2,4} fails on the last key.
    if (!complete || !s3_.completeMultipart(upload->key, upload->s3UploadId, *parts)) {
        return UploadAnswers::refuseCompletion({422, "InvalidPart"});
    }
    // The record is removed before the object is checked, so after a refusal from complete the id
    // answers 404.
    ledger_.removeMultipart(upload->id);
    ContentModel::UploadTarget target = upload->target;
    // The size checked is what S3 holds, not what was declared; if it cannot be read, -1 matches
    // no content length and complete refuses.
    target.size = s3_.objectSize(upload->key).value_or(-1);
    return UploadAnswers::complete(model_, s3_, request, target, upload->key);
}
