#include "tools/webcontent/S3Client.h"
#include "tools/webcontent/S3rverConnections.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <httplib.h>

#include <chrono>

namespace {
constexpr std::chrono::seconds Timeout(30);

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

std::optional<QByteArray> S3Client::object(const QString &key) const
{
    auto client = connections_->lease();
    const auto result = client->Get(objectPath(key).c_str());
    if (!result || result->status != 200) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(result->body);
}

bool S3Client::putObject(const QString &key, const QByteArray &content) const
{
    auto client = connections_->lease();
    const auto result =
        client->Put(objectPath(key).c_str(), content.toStdString(), "application/octet-stream");
    return result && result->status == 200;
}
