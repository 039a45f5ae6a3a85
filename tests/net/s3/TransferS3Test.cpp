#include "core/model/File.h"
#include "net/api/UploadInfo.h"
#include "net/s3/MultipartUploadState.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tools/RoomClientFixture.h"

#include <QDir>
#include <QFile>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The room client against the double whose transfers really go through S3
// (an s3rver over https), everything verified with the application's CA bundle.
class TransferS3Test : public RoomClientFixture
{
protected:
    QString roomId() const { return QString::fromStdString(peers.roomId()); }
};

TEST_F(TransferS3Test, SingleShotUploadIsStoredByteForByte)
{
    const QByteArray content = TestHttpServer::generatedBytes(7, 100 * 1024);
    const QString path = fileWith(QStringLiteral("small.bin"), content);
    QSharedPointer<File> document;
    const VStatus status =
        connection->newFile(UploadInfo(path, content.size(), roomId(), QString(), 2), document);
    ASSERT_TRUE(status.isOk()) << status.code();
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document->size(), content.size());
    EXPECT_EQ(document->checksum(), sha1(content));
    EXPECT_EQ(storedObject(document->documentId().toStdString()),
              std::optional<QByteArray>(content));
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
        return connection->multipartUpload(path, QString(), 0, roomId(), QString(), 2,
                                           content.size(), state, document);
    };
    ASSERT_EQ(step().code(), VStatus::PartSent);
    ASSERT_EQ(step().code(), VStatus::PartSent);
    EXPECT_EQ(state.partCount, 4);
    const qint64 uploadId = state.uploadId;

    // The sync stops; the user keeps editing the file meanwhile.
    connection.reset();
    fileWith(QStringLiteral("big.bin"), "edited later");
    peers.control().clearRequests();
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
    EXPECT_EQ(storedObject(document->documentId().toStdString()),
              std::optional<QByteArray>(content));

    QList<QByteArray> resumed;
    for (const webservice::RecordedRequest &record : peers.control().requests()) {
        const QByteArray target = QByteArray::fromStdString(record.request.path);
        if (target.contains("multipart_uploads"))
            resumed << target.mid(target.indexOf("multipart_uploads"));
    }
    const QByteArray id = QByteArray::number(uploadId);
    EXPECT_EQ(resumed, (QList<QByteArray>{"multipart_uploads/" + id + "/parts/3",
                                          "multipart_uploads/" + id + "/parts/4",
                                          "multipart_uploads/" + id + "/complete"}));
}

TEST_F(TransferS3Test, DownloadFollowsTheRedirectionToS3IntoAVerifiedFile)
{
    const QByteArray content = TestHttpServer::generatedBytes(3, 300 * 1024);
    const auto stored = peers.content().seedDocument(peers.roomId(), "", "doc.bin", content);
    ASSERT_TRUE(stored.has_value());
    const QString target = fileWith(QStringLiteral("doc.bin"), "old content");
    const QUrl url = revisionUrl(*stored);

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
