#include "tests/support/S3BackedApi.h"

#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/HttpDate.h"

#include <QDateTime>

namespace {

const QString Rooms = QStringLiteral("/corvane/api/rooms/([^/]+)");

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QString field(const TestHttpServer::Request &request, const QByteArray &name)
{
    const TestHttpServer::Part *part = request.part(name);
    return part ? QString::fromUtf8(part->content) : request.queryItem(QString::fromLatin1(name));
}

TestHttpServer::Reply xml(int status, const QByteArray &body)
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::text(status, body);
    reply.contentType = "application/xml";
    return reply;
}

} // namespace

S3BackedApi::S3BackedApi(const TestCertificateAuthority &authority, const S3Endpoint &endpoint)
    : server_(authority)
    , client_(endpoint)
    , signer_(endpoint.accessKeyId, endpoint.secret)
{
    client_.ensureBucket();
    routeSingleShot();
    routeMultipart();
    routeDownload();
}

S3Endpoint S3BackedApi::endpointFor(const S3rverProcess &s3,
                                    const TestCertificateAuthority &authority,
                                    const QString &bucket)
{
    S3Endpoint endpoint;
    endpoint.bucket = bucket;
    endpoint.clientDomain = s3.serviceDomain();
    endpoint.port = s3.port();
    endpoint.caFile = authority.caBundlePath();
    return endpoint;
}

QString S3BackedApi::host() const
{
    return QStringLiteral("localhost:%1").arg(server_.port());
}

QString S3BackedApi::lastKey() const
{
    const std::lock_guard lock(mutex_);
    return lastKey_;
}

QUrl S3BackedApi::revisionUrl(const QString &room, const QString &key) const
{
    return server_.url(
        QStringLiteral("/corvane/api/rooms/%1/documents/%2/revision").arg(room, key));
}

void S3BackedApi::routeSingleShot()
{
    server_.route("GET", Rooms + QStringLiteral("(?:/folders/[^/]+)?/uploads/new"),
                  [this](const Request &request) { return policy(request); });
    server_.route("POST", Rooms + QStringLiteral("(?:/folders/[^/]+)?/uploads"),
                  [this](const Request &request) { return completeSingleShot(request); });
}

void S3BackedApi::routeMultipart()
{
    const QString base = Rooms + QStringLiteral("(?:/folders/[^/]+)?/multipart_uploads");
    server_.route("POST", base,
                  [this](const Request &request) { return createMultipart(request); });
    server_.route("GET", base + QStringLiteral("/(\\d+)/parts/(\\d+)"),
                  [this](const Request &request) { return partRequest(request); });
    server_.route("POST", base + QStringLiteral("/(\\d+)/complete"),
                  [this](const Request &request) { return completeMultipart(request); });
}

void S3BackedApi::routeDownload()
{
    server_.route("GET", Rooms + QStringLiteral("/documents/([^/]+)/revision"),
                  [this](const Request &request) {
                      return Reply::redirect(
                          client_.endpoint().objectUrl(request.captures.value(1)).toUtf8());
                  });
}

S3BackedApi::Reply S3BackedApi::policy(const Request &)
{
    const QString uuid = QStringLiteral("uuid-%1").arg(nextId_++);
    const QString key = QStringLiteral("upload-") + uuid;
    {
        const std::lock_guard lock(mutex_);
        policyKeys_.insert(uuid, key);
    }
    const S3Endpoint &endpoint = client_.endpoint();
    const S3Signer::PostPolicy signedPolicy =
        signer_.postPolicy(endpoint.bucket, key, QDateTime::currentDateTimeUtc().addSecs(900));
    return xml(200, "<hash><first><uuid>" + escaped(uuid) + "</uuid><s3bucket>" +
                        escaped(endpoint.bucket) + "</s3bucket><key>" + escaped(key) +
                        "</key><s3accesskey>" + escaped(endpoint.accessKeyId) +
                        "</s3accesskey><policy>" + escaped(signedPolicy.policy) + "</policy><sig>" +
                        escaped(signedPolicy.signature) + "</sig></first></hash>");
}

S3BackedApi::Reply S3BackedApi::completeSingleShot(const Request &request)
{
    QString key;
    {
        const std::lock_guard lock(mutex_);
        key = policyKeys_.take(field(request, "files[][uuid]"));
    }
    const std::optional<qint64> size = key.isEmpty() ? std::nullopt : client_.objectSize(key);
    if (!size || *size != field(request, "files[][size]").toLongLong())
        return xml(422, "<upload><failed><document_revision><errors><code>UploadMissing</code>"
                        "</errors></document_revision></failed></upload>");
    return documentFor(request.captures.value(0), key, field(request, "files[][filename]"));
}

S3BackedApi::Reply S3BackedApi::createMultipart(const Request &request)
{
    const qint64 size = field(request, "file[size]").toLongLong();
    const qint64 id = nextId_++;
    const QString key = QStringLiteral("multipart-%1").arg(id);
    const std::optional<QString> uploadId = client_.initiateMultipart(key);
    if (!uploadId || size <= 0)
        return xml(500, "");
    {
        const std::lock_guard lock(mutex_);
        multiparts_.insert(id, Multipart{key, *uploadId});
    }
    const qint64 count = (size + partSize_ - 1) / partSize_;
    return xml(200, "<multipart_upload><id>" + QByteArray::number(id) + "</id><parts><count>" +
                        QByteArray::number(count) + "</count><size>" +
                        QByteArray::number(partSize_) + "</size></parts></multipart_upload>");
}

S3BackedApi::Reply S3BackedApi::partRequest(const Request &request)
{
    Multipart upload;
    {
        const std::lock_guard lock(mutex_);
        upload = multiparts_.value(request.captures.value(1).toLongLong());
    }
    if (upload.key.isEmpty())
        return xml(404, "");
    const int number = request.captures.value(2).toInt();
    const QString date = HttpDate::format(QDateTime::currentDateTimeUtc());
    const S3Endpoint &endpoint = client_.endpoint();
    const QString url =
        endpoint.objectUrl(upload.key) +
        QStringLiteral("?partNumber=%1&uploadId=%2").arg(number).arg(upload.s3UploadId);
    const QString authorization =
        signer_.partAuthorization(date, endpoint.bucket, upload.key, number, upload.s3UploadId);
    return xml(200, "<part><request><url>" + escaped(url) + "</url><headers><authorization>" +
                        escaped(authorization) + "</authorization><date>" + escaped(date) +
                        "</date></headers></request></part>");
}

S3BackedApi::Reply S3BackedApi::completeMultipart(const Request &request)
{
    const qint64 id = request.captures.value(1).toLongLong();
    Multipart upload;
    {
        const std::lock_guard lock(mutex_);
        upload = multiparts_.take(id);
    }
    QMap<int, QString> etags;
    for (const TestHttpServer::Part &part : request.parts) {
        if (part.name.startsWith("parts[") && part.name.endsWith(']'))
            etags.insert(part.name.mid(6, part.name.size() - 7).toInt(),
                         QString::fromUtf8(part.content));
    }
    if (upload.key.isEmpty() || etags.isEmpty() ||
        !client_.completeMultipart(upload.key, upload.s3UploadId, etags))
        return xml(422, "<upload><failed><document_revision><errors><code>UploadMissing</code>"
                        "</errors></document_revision></failed></upload>");
    return documentFor(request.captures.value(0), upload.key, QStringLiteral("upload.bin"));
}

S3BackedApi::Reply S3BackedApi::documentFor(const QString &room, const QString &key,
                                            const QString &filename)
{
    // The size of what S3 holds; no checksum, so that the client states the
    // one of what it sent (and nothing large is read into memory here).
    const std::optional<qint64> size = client_.objectSize(key);
    if (!size)
        return xml(500, "");
    {
        const std::lock_guard lock(mutex_);
        lastKey_ = key;
    }
    return xml(200, "<upload><successfully_created><document><id>" + escaped(key) +
                        "</id><parent type=\"Room\"><id>" + escaped(room) +
                        "</id></parent><current_document_revision><id>" +
                        QByteArray::number(nextId_++) + "</id><filename>" + escaped(filename) +
                        "</filename><version>1</version><size>" + QByteArray::number(*size) +
                        "</size><checksum></checksum><url>" + revisionUrl(room, key).toEncoded() +
                        "</url></current_document_revision></document></successfully_created>"
                        "</upload>");
}
