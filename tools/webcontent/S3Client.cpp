#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3rverConnections.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QXmlStreamReader>

#include <httplib.h>

#include <chrono>
#include <thread>

namespace {
constexpr std::chrono::seconds Timeout(30);
// How often, and how far apart, an object still being written is read.
constexpr int UnfinishedReads = 50;
constexpr std::chrono::milliseconds UnfinishedPause(20);

// Whether the bytes are those whose MD5 the ETag gives; an ETag that is no
// MD5 (that of a joined object) holds for any bytes.
bool matchesETag(const QByteArray &content, const std::string &etag)
{
    QByteArray md5 = QByteArray::fromStdString(etag);
    md5.replace('"', QByteArray());
    if (md5.size() != 32 || md5.contains('-')) {
        return true;
    }
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() == md5.toLower();
}

QString firstElementText(const std::string &xml, const QString &name)
{
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name) {
            return reader.readElementText();
        }
    }
    return {};
}
} // namespace

S3Client::S3Client(S3Endpoint endpoint)
    : endpoint_(std::move(endpoint))
    , connections_(std::make_shared<S3rverConnections>(endpoint_.host.toStdString(), endpoint_.port,
                                                       endpoint_.caFile.toStdString(), Timeout))
{}

std::string S3Client::objectPath(const QString &key, const QString &query) const
{
    QByteArray path =
        '/' + QUrl::toPercentEncoding(endpoint_.bucket) + '/' + QUrl::toPercentEncoding(key, "/");
    if (!query.isEmpty()) {
        path += '?' + query.toLatin1();
    }
    return path.toStdString();
}

bool S3Client::ensureBucket() const
{
    auto client = connections_->lease();
    const std::string path = '/' + QUrl::toPercentEncoding(endpoint_.bucket).toStdString();
    if (const auto head = client->Head(path.c_str()); head && head->status == 200) {
        return true;
    }
    const auto result = client->Put(path.c_str(), std::string(), "application/xml");
    return result && (result->status == 200 || result->status == 409);
}

std::optional<QString> S3Client::initiateMultipart(const QString &key) const
{
    auto client = connections_->lease();
    const auto result = client->Post(objectPath(key, QStringLiteral("uploads")).c_str(),
                                     std::string(), "application/octet-stream");
    if (!result || result->status != 200) {
        return std::nullopt;
    }
    const QString uploadId = firstElementText(result->body, QStringLiteral("UploadId"));
    if (uploadId.isEmpty()) {
        return std::nullopt;
    }
    return uploadId;
}

bool S3Client::completeMultipart(const QString &key, const QString &uploadId,
                                 const QMap<int, QString> &etags) const
{
    QString body = QStringLiteral("<CompleteMultipartUpload>");
    for (auto it = etags.cbegin(); it != etags.cend(); ++it) {
        body += QStringLiteral("<Part><PartNumber>%1</PartNumber><ETag>\"%2\"</ETag></Part>")
                    .arg(it.key())
                    .arg(it.value().toHtmlEscaped());
    }
    body += QStringLiteral("</CompleteMultipartUpload>");
    auto client = connections_->lease();
    const QString query =
        QStringLiteral("uploadId=") + QString::fromLatin1(QUrl::toPercentEncoding(uploadId));
    const auto result =
        client->Post(objectPath(key, query).c_str(), body.toStdString(), "application/xml");
    return result && result->status == 200 && result->body.find("<Error>") == std::string::npos;
}

std::optional<qint64> S3Client::objectSize(const QString &key) const
{
    auto client = connections_->lease();
    const auto result = client->Head(objectPath(key).c_str());
    if (!result || result->status != 200 || !result->has_header("Content-Length")) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 size =
        QByteArray::fromStdString(result->get_header_value("Content-Length")).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return size;
}

// s3rver answers a write once the bytes have passed through it, not once
// they are all on disk, and serves the object at the length the disk has:
// read just after the answer, an object may still be short. Its ETag is the
// MD5 of all it was sent (a joined object's ETag is not an MD5): bytes that
// do not match it are read again while the write ends, and are never handed
// out as the object.
std::optional<QByteArray> S3Client::object(const QString &key) const
{
    for (int attempt = 0; attempt < UnfinishedReads; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(UnfinishedPause);
        }
        auto client = connections_->lease();
        const auto result = client->Get(objectPath(key).c_str());
        if (!result || result->status != 200) {
            return std::nullopt;
        }
        QByteArray content = QByteArray::fromStdString(result->body);
        if (matchesETag(content, result->get_header_value("ETag"))) {
            return content;
        }
    }
    return std::nullopt;
}

bool S3Client::putObject(const QString &key, const QByteArray &content) const
{
    auto client = connections_->lease();
    const auto result =
        client->Put(objectPath(key).c_str(), content.toStdString(), "application/octet-stream");
    return result && result->status == 200;
}
