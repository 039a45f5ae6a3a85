#include "tools/webcontent/S3Client.h"
#include "tests/tools/CurlSession.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/HttpDate.h"
#include "tools/webcontent/S3Signer.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace {
class S3ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        S3rverProcess::Options options;
        options.tls = &authority;
        s3 = std::make_unique<S3rverProcess>(options);
        ASSERT_TRUE(s3->isRunning()) << s3->error().toStdString();
        endpoint.clientDomain = s3->serviceDomain();
        endpoint.port = s3->port();
        endpoint.caFile = authority.caBundlePath();
        client = std::make_unique<S3Client>(endpoint);
        ASSERT_TRUE(client->ensureBucket());
    }

    CurlSession::Response putPart(const QString &key, const QString &uploadId, int number,
                                  const QByteArray &content) const
    {
        const S3Signer signer(endpoint.accessKeyId, endpoint.secret);
        const QString date = HttpDate::format(QDateTime::currentDateTimeUtc());
        CurlSession::Request request;
        request.method = "PUT";
        request.url =
            endpoint.objectUrl(key).toUtf8() +
            QStringLiteral("?partNumber=%1&uploadId=%2").arg(number).arg(uploadId).toUtf8();
        request.headers = {
            {"Authorization",
             signer.partAuthorization(date, endpoint.bucket, key, number, uploadId).toUtf8()},
            {"Date", date.toUtf8()}};
        request.body = content;
        return CurlSession(authority.caBundlePath()).execute(request);
    }

    TestCertificateAuthority authority;
    std::unique_ptr<S3rverProcess> s3;
    S3Endpoint endpoint;
    std::unique_ptr<S3Client> client;
};

QByteArray etagOf(const CurlSession::Response &response)
{
    QByteArray etag = response.headers.value("etag");
    etag.replace('"', "");
    return etag;
}
} // namespace

TEST_F(S3ClientTest, SignedPartsJoinIntoTheObject)
{
    const QString key = QStringLiteral("multipart/1");
    const std::optional<QString> uploadId = client->initiateMultipart(key);
    ASSERT_TRUE(uploadId.has_value());

    const QByteArray first(5 * 1024 * 1024, 'x');
    const QByteArray second = "the short last part";
    const CurlSession::Response one = putPart(key, *uploadId, 1, first);
    const CurlSession::Response two = putPart(key, *uploadId, 2, second);
    ASSERT_EQ(one.status, 200) << one.body.toStdString();
    ASSERT_EQ(two.status, 200) << two.body.toStdString();

    EXPECT_TRUE(client->completeMultipart(
        key, *uploadId,
        {{1, QString::fromLatin1(etagOf(one))}, {2, QString::fromLatin1(etagOf(two))}}));
    EXPECT_EQ(client->objectSize(key), first.size() + second.size());
    EXPECT_EQ(client->object(key), first + second);
}

TEST_F(S3ClientTest, PolicyFormPostStoresTheFile)
{
    const S3Signer signer(endpoint.accessKeyId, endpoint.secret);
    const QString key = QStringLiteral("uploads/form");
    const S3Signer::PostPolicy policy =
        signer.postPolicy(endpoint.bucket, key, QDateTime::currentDateTimeUtc().addSecs(600));
    CurlSession::Request request;
    request.method = "POST";
    request.url =
        QStringLiteral("https://%1.%2/").arg(endpoint.bucket, endpoint.clientDomain).toUtf8();
    request.form = {{"AWSAccessKeyId", endpoint.accessKeyId.toUtf8(), {}},
                    {"acl", "private", {}},
                    {"filename", "notes.txt", {}},
                    {"key", key.toUtf8(), {}},
                    {"policy", policy.policy.toUtf8(), {}},
                    {"signature", policy.signature.toUtf8(), {}},
                    {"success_action_status", "201", {}},
                    {"file", "file content\n", QStringLiteral("notes.txt")}};
    const CurlSession::Response response = CurlSession(authority.caBundlePath()).execute(request);
    EXPECT_EQ(response.status, 201) << response.body.toStdString();
    EXPECT_EQ(client->object(key), QByteArray("file content\n"));
}

TEST_F(S3ClientTest, MissingObjectsAndBucketsAreToldApart)
{
    EXPECT_FALSE(client->objectSize(QStringLiteral("missing")).has_value());
    EXPECT_FALSE(client->object(QStringLiteral("missing")).has_value());
    EXPECT_TRUE(client->ensureBucket());
    ASSERT_TRUE(client->putObject(QStringLiteral("a key/with space"), "bytes"));
    EXPECT_EQ(client->objectSize(QStringLiteral("a key/with space")), 5);

    S3Endpoint other = endpoint;
    other.bucket = QStringLiteral("never-made");
    EXPECT_FALSE(S3Client(other).initiateMultipart(QStringLiteral("k")).has_value());
}

// s3rver answers a write before all its bytes are on disk, and serves the
// object at the length the disk has. A short object is not the object: it
// is read again while the write ends, and never handed out as it is.
TEST_F(S3ClientTest, AnObjectShorterThanWrittenIsNeverHandedOut)
{
    const QString key = QStringLiteral("uploads/written");
    const QByteArray content(4096, 'w');
    ASSERT_TRUE(client->putObject(key, content));
    QFile stored(s3->dataDirectory() + QStringLiteral("/data/") + endpoint.bucket +
                 QStringLiteral("/uploads/written._S3rver_object"));
    ASSERT_TRUE(stored.exists()) << stored.fileName().toStdString();

    // As a write still under way leaves it.
    ASSERT_TRUE(stored.resize(content.size() / 2));
    EXPECT_EQ(client->object(key), std::nullopt);

    ASSERT_TRUE(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(stored.write(content), content.size());
    stored.close();
    EXPECT_EQ(client->object(key), content);
}
