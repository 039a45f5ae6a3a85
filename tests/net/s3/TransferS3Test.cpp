#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/model/File.h"
#include "core/settings/Conf.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/s3/MultipartUploadState.h"
#include "tests/support/S3BackedApi.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QString Bucket = QStringLiteral("corvane-up");

// The room client against an API whose transfers really go through S3 (an
// s3rver over https), everything verified with the application's CA bundle.
class TransferS3Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TestCertificateAuthority &authority =
            TestCertificateAuthority::applicationAuthority();
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        S3rverProcess::Options options;
        options.tls = &authority;
        options.buckets = QStringList{Bucket};
        s3 = std::make_unique<S3rverProcess>(options);
        ASSERT_TRUE(s3->isRunning()) << s3->error().toStdString();
        api = std::make_unique<S3BackedApi>(authority,
                                            S3BackedApi::endpointFor(*s3, authority, Bucket));

        folder = TestEnvironment::makeDir(QStringLiteral("transfer-s3"));
        const QString confPath = folder + QStringLiteral("/Conf.ini");
        {
            QSettings file(confPath, QSettings::IniFormat);
            file.setValue(QStringLiteral("debug/master_domain"), api->host());
            file.setValue(QStringLiteral("debug/s3_domain"), s3->serviceDomain());
        }
        conf = Conf::create();
        conf->setConfFile(confPath);
        logger = std::make_unique<Logger>(folder + QStringLiteral("/corvane.txt"));
        connection = newConnection();
    }

    std::unique_ptr<VNetworkConnection> newConnection()
    {
        auto made = std::make_unique<VNetworkConnection>(logger.get(), conf.get(), &paths,
                                                         api->host(), true);
        made->setAuth(QStringLiteral("localhost\tFALSE\t/\tFALSE\t0\tsession\tabc"), true, 42);
        return made;
    }

    QString fileWith(const QString &name, const QByteArray &content) const
    {
        const QString path = folder + QLatin1Char('/') + name;
        writeFile(path, content);
        return path;
    }

    std::unique_ptr<S3rverProcess> s3;
    std::unique_ptr<S3BackedApi> api;
    QString folder;
    std::unique_ptr<Conf> conf;
    std::unique_ptr<Logger> logger;
    VPath paths;
    std::unique_ptr<VNetworkConnection> connection;
};

TEST_F(TransferS3Test, SingleShotUploadIsStoredByteForByte)
{
    const QByteArray content = TestHttpServer::generatedBytes(7, 100 * 1024);
    const QString path = fileWith(QStringLiteral("small.bin"), content);
    QSharedPointer<File> document;
    const VStatus status = connection->newFile(
        UploadInfo(path, content.size(), QStringLiteral("r1"), QString(), 2), document);
    ASSERT_TRUE(status.isOk()) << status.code();
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document->size(), content.size());
    EXPECT_EQ(document->checksum(), sha1(content));
    EXPECT_EQ(s3->readObject(Bucket, api->lastKey()), std::optional<QByteArray>(content));
}

// Four parts; the run stops after the second and a later run, with a new
// connection, goes on with the same state: parts 3 and 4 of the same upload.
TEST_F(TransferS3Test, MultipartUploadResumesAfterTheSecondOfFourParts)
{
    const QByteArray content = TestHttpServer::generatedBytes(0, 3 * 5 * MiB + 4321);
    const QString path = fileWith(QStringLiteral("big.bin"), content);
    MultipartUploadState state;
    QSharedPointer<File> document;
    const auto step = [&] {
        return connection->multipartUpload(path, QString(), 0, QStringLiteral("r1"), QString(), 2,
                                           content.size(), state, document);
    };
    ASSERT_EQ(step().code(), VStatus::PartSent);
    ASSERT_EQ(step().code(), VStatus::PartSent);
    EXPECT_EQ(state.partCount, 4);
    const qint64 uploadId = state.uploadId;

    // The sync stops; the user keeps editing the file meanwhile.
    connection.reset();
    fileWith(QStringLiteral("big.bin"), "edited later");
    api->server().clearRequests();
    connection = newConnection();

    ASSERT_EQ(step().code(), VStatus::PartSent);
    ASSERT_EQ(step().code(), VStatus::PartSent);
    const VStatus done = step();
    ASSERT_TRUE(done.isOk()) << done.code();
    EXPECT_EQ(state.step, MultipartUploadState::Done);
    EXPECT_EQ(state.uploadId, uploadId);
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document->size(), content.size());
    EXPECT_EQ(document->checksum(), sha1(content));
    EXPECT_EQ(s3->readObject(Bucket, api->lastKey()), std::optional<QByteArray>(content));

    QList<QByteArray> resumed;
    for (const TestHttpServer::Request &request : api->server().requests())
        resumed << request.path.mid(request.path.indexOf("multipart_uploads"));
    const QByteArray id = QByteArray::number(uploadId);
    EXPECT_EQ(resumed, (QList<QByteArray>{"multipart_uploads/" + id + "/parts/3",
                                          "multipart_uploads/" + id + "/parts/4",
                                          "multipart_uploads/" + id + "/complete"}));
}

TEST_F(TransferS3Test, DownloadFollowsTheRedirectionToS3IntoAVerifiedFile)
{
    const QByteArray content = TestHttpServer::generatedBytes(3, 300 * 1024);
    ASSERT_TRUE(api->s3().putObject(QStringLiteral("stored-1"), content));
    const QString target = fileWith(QStringLiteral("doc.bin"), "old content");
    const QUrl url = api->revisionUrl(QStringLiteral("r1"), QStringLiteral("stored-1"));

    // A wrong checksum is refused and the old file stays.
    EXPECT_EQ(connection->getFile(url, target, content.size(), sha1("not it")).code(),
              VStatus::ServerError);
    EXPECT_EQ(readFile(target), QByteArray("old content"));

    ASSERT_TRUE(connection->getFile(url, target, content.size(), sha1(content)).isOk());
    EXPECT_EQ(readFile(target), content);
    // No staging file is left beside it.
    EXPECT_TRUE(QDir(folder)
                    .entryList(QStringList{QStringLiteral(".*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

} // namespace
