/*
 * Sends file content straight to S3. send posts a whole file as a multipart form under the web
 * service's signed policy; sendPart puts one part with the signed Authorization and Date headers,
 * from a path or from an open device. Both use the sender's own HttpConnection, whose proxy is set
 * on each call, and go through withProgress, which buffers the answer and attaches the progress
 * callback when one is set. Answers become VStatus values: success only on 201 for the post and on
 * 200 with an ETag for a part, and every other answer maps to ServerError, NotFound or
 * InvalidName.
 */
#include "net/s3/S3Sender.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/http/FileRangeDevice.h"
#include "net/http/HttpConnection.h"

#include <QFile>
#include <QRegularExpression>

namespace {
// A bucket name becomes part of a host name: nothing in it may end the host
// or carry the request elsewhere.
bool isHostSafeBucket(const QString &bucket)
{
    // One letter or digit, or several whose first and last are letters or digits with only dots,
    // hyphens and underscores between: "my.bucket-1" passes, while ".x", "a/b", "a:80" and the
    // empty name do not.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?$"));
    return pattern.match(bucket).hasMatch();
}

// S3 quotes an ETag; a value quoted at one end only is kept as it came.
QString unquoted(const QString &etag)
{
    // A lone quote character both starts and ends the text, so the size test turns it into empty
    // text instead of asking mid for a negative length.
    if (etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')))
        return etag.size() >= 2 ? etag.mid(1, etag.size() - 2) : QString();
    return etag;
}

// The refusal S3 gives when the announced file name breaks the policy's
// condition on $Filename.
bool refusesTheFileName(const QByteArray &body)
{
    const QString message = VXMLDocument::xmlValue(body, QStringLiteral("Error/Message"));
    return message.contains(QStringLiteral("starts-with")) &&
           message.contains(QStringLiteral("$Filename"));
}
} // namespace

S3Sender::S3Sender(VPath *paths, bool verifySsl, Logger *logger)
    : paths_(paths)
    , verifySsl_(verifySsl)
    , logger_(logger)
    , connection_(std::make_unique<HttpConnection>(logger))
    , serviceDomain_(Conf::DefaultS3Domain)
{
    // The CA bundle is set only when certificates are checked and a path source was given;
    // otherwise no bundle is set here.
    if (verifySsl_ && paths_)
        connection_->setCaBundle(paths_->caBundlePath());
}

S3Sender::~S3Sender() = default;

void S3Sender::abort()
{
    connection_->abort();
}

void S3Sender::clearAbort()
{
    connection_->clearAbort();
}

void S3Sender::setProgressCallback(QObject *userData, ProgressCallback callback)
{
    progressUserData_ = userData;
    progressCallback_ = callback;
}

HttpRequest S3Sender::withProgress(HttpRequest request) const
{
    request.setAnswerToBuffer();
    if (progressCallback_)
        request.setProgressCallback(progressCallback_, progressUserData_);
    return request;
}

VStatus S3Sender::send(const QNetworkProxy &proxy, const QString &path, const QString &filename,
                       const S3UploadPolicy &policy)
{
    // A bucket that fails the host check is reported as a server error, and nothing is sent.
    if (!isHostSafeBucket(policy.bucket))
        return VStatus(VStatus::ServerError, QString());
    connection_->setProxy(proxy);
    const QUrl url(QStringLiteral("%1://%2.%3")
                       .arg(policy.secure ? QStringLiteral("https") : QStringLiteral("http"),
                            policy.bucket, serviceDomain_));
    HttpRequest request = withProgress(HttpRequest(HttpMethod::Post, url));
    // These are the fields the policy was signed over; success_action_status asks S3 for 201, the
    // only code treated as success below.
    request.setFields({
        {QStringLiteral("AWSAccessKeyId"), policy.accessKeyId},
        {QStringLiteral("acl"), QStringLiteral("private")},
        {QStringLiteral("filename"), filename},
        {QStringLiteral("key"), policy.key},
        {QStringLiteral("policy"), policy.policy},
        {QStringLiteral("signature"), policy.signature},
        {QStringLiteral("success_action_status"), QStringLiteral("201")},
    });
    request.setFileFields({{QStringLiteral("file"), FileField(path, filename)}});

    QSharedPointer<HttpAnswer> answer;
    // A failed transfer returns its own status before the answer is looked at.
    const VStatus status = connection_->Execute(&request, answer);
    if (!status.isOk())
        return status;
    if (answer->code() == 201)
        return VStatus();
    // A 403 counts as an invalid name only when its message names the $Filename starts-with
    // condition; any other 403 is a server error.
    if (answer->code() == 403 && refusesTheFileName(answer->body()))
        return VStatus(VStatus::InvalidName, QString());
    return VStatus(VStatus::ServerError, QString());
}

VStatus S3Sender::sendPart(const QNetworkProxy &proxy, const S3PartRequest &part,
                           const QString &path, QString &etag)
{
    // The file is opened here and closes when this returns, after the part was sent.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return VStatus(VStatus::LocalFileError, file.errorString());
    return sendPart(proxy, part, file, etag);
}

VStatus S3Sender::sendPart(const QNetworkProxy &proxy, const S3PartRequest &part, QIODevice &body,
                           QString &etag)
{
    connection_->setProxy(proxy);
    HttpRequest request = withProgress(HttpRequest(HttpMethod::Put, part.url));
    request.setHeaders({{QStringLiteral("Authorization"), part.authorization},
                        {QStringLiteral("Date"), part.date}});
    // The device is only borrowed, so it must stay open until Execute returns.
    request.setUploadDevice(&body);

    QSharedPointer<HttpAnswer> answer;
    const VStatus status = connection_->Execute(&request, answer);
    // Checked before the network status: a FileRangeDevice that failed to read its range also ends
    // the transfer, and that case is reported as the local file's error, not as a network one.
    const auto *range = dynamic_cast<const FileRangeDevice *>(&body);
    if (range && range->failed())
        return VStatus(VStatus::LocalFileError, range->errorString());
    if (!status.isOk())
        return status;
    if (answer->code() == 200) {
        etag = unquoted(answer->header(QStringLiteral("ETag")));
        // A 200 without an ETag leaves the part unusable, so it is treated as a server error.
        if (etag.isEmpty()) {
            if (logger_)
                logger_->log(QStringLiteral("S3Sender::sendPart error: no etag in response"), 1);
            return VStatus(VStatus::ServerError, QString());
        }
        return VStatus();
    }
    // Besides 200, only 404 gets a status of its own.
    if (answer->code() == 404)
        return VStatus(VStatus::NotFound, QString());
    return VStatus(VStatus::ServerError, QString());
}
