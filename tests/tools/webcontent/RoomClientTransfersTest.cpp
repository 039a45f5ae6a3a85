/*
 * Uses RoomClientFixture's connection against the service and S3 peers. Each test first writes the
 * local file with fileWith, then calls the connection, then checks the result and reads back
 * stored bytes through the same download path. ContentFaults switches are set before a call to
 * force redirect modes or missing parts.
 */
#include "core/model/File.h"
#include "core/settings/Conf.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/s3/MultipartUploadState.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tools/RoomClientFixture.h"

#include <QDir>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

// The program's room client moving documents through the web-service
// double and s3rver over https: downloads by both kinds of redirection,
// single-shot and multipart uploads, and the multipart failure rules.

namespace {

constexpr qint64 MiB = 1024 * 1024;

class RoomClientTransfersTest : public RoomClientFixture
{
protected:
    // What the service's bucket holds for the document's current revision.
    QByteArray stored(const QString &documentId)
    {
        // Downloads the current revision into readback.bin in the test folder; if the download
        // fails, a marker is returned so the byte comparison fails instead of the test stopping.
        const QString target = folder + QStringLiteral("/readback.bin");
        const std::string id = documentId.toStdString();
        if (!connection->getFile(revisionUrl(id), target).isOk())
            return QByteArray("<not downloadable>");
        return readFile(target);
    }

    VStatus multipartStep(const QString &path, qint64 size, MultipartUploadState &state,
                          QSharedPointer<File> &document)
    {
        // Every call passes the same room, file path and state, so repeated calls continue one
        // upload.
        return connection->multipartUpload(path, QString(), 0,
                                           QString::fromStdString(peers.roomId()), QString(), 2,
                                           size, state, document);
    }

    ContentFaults &faults = peers.content().faults();
};

TEST_F(RoomClientTransfersTest, DownloadFollowsBothRedirectionsIntoAVerifiedFile)
{
    const QByteArray content = TestHttpServer::generatedBytes(11, 700000);
    const auto document = peers.content().seedDocument(peers.roomId(), "", "a.bin", content);
    ASSERT_TRUE(document.has_value());
    for (const bool pseudo : {false, true}) {
        faults.pseudoDownloads = pseudo;
        const QString target = fileWith(QStringLiteral("a.bin"), "old");
        // A wrong expected SHA-1 must fail with ServerError and leave the existing file's old
        // bytes in place.
        EXPECT_EQ(connection->getFile(revisionUrl(*document), target, content.size(), sha1("wrong"))
                      .code(),
                  VStatus::ServerError)
            << pseudo;
        EXPECT_EQ(readFile(target), QByteArray("old")) << pseudo;
        const VStatus status =
            connection->getFile(revisionUrl(*document), target, content.size(), sha1(content));
        ASSERT_TRUE(status.isOk()) << pseudo << " " << status.code();
        EXPECT_TRUE(readFile(target) == content) << pseudo;
    }
    // After both passes, no hidden files may be left in the folder.
    EXPECT_TRUE(
        QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(RoomClientTransfersTest, SingleShotUploadCreatesTheDocumentByteForByte)
{
    const QByteArray content = TestHttpServer::generatedBytes(5, 5242880);
    const QString path = fileWith(QStringLiteral("exact.bin"), content);
    QSharedPointer<File> document;
    const VStatus status = connection->newFile(
        UploadInfo(path, content.size(), QString::fromStdString(peers.roomId()), QString(), 2),
        document);
    ASSERT_TRUE(status.isOk()) << status.code();
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document->checksum(), sha1(content));
    EXPECT_EQ(document->size(), content.size());
    EXPECT_TRUE(stored(document->documentId()) == content);
}

TEST_F(RoomClientTransfersTest, MultipartUploadCutAfterSecondPartResumesAndCompletes)
{
    const QByteArray content = TestHttpServer::generatedBytes(0, 3 * 5 * MiB + 777);
    const QString path = fileWith(QStringLiteral("big.bin"), content);
    MultipartUploadState state;
    QSharedPointer<File> document;
    // Each of the first two calls sends one part and reports PartSent without finishing.
    ASSERT_EQ(multipartStep(path, content.size(), state, document).code(), VStatus::PartSent)
        << logger->path().toStdString();
    ASSERT_EQ(multipartStep(path, content.size(), state, document).code(), VStatus::PartSent);
    const int parts = state.partCount;
    const qint64 uploadId = state.uploadId;

    // A later run with a new connection goes on with the same state.
    connection =
        std::make_unique<VNetworkConnection>(logger.get(), conf.get(), &paths, host(), true);
    connection->setAuth(sessionCookie(), true, peers.userId());
    VStatus status;
    while ((status = multipartStep(path, content.size(), state, document)).isInProgress()) {
    }
    ASSERT_TRUE(status.isOk()) << status.code();
    EXPECT_EQ(state.uploadId, uploadId);
    EXPECT_EQ(state.etags.size(), parts);
    ASSERT_FALSE(document.isNull());
    EXPECT_TRUE(stored(document->documentId()) == content);
}

TEST_F(RoomClientTransfersTest, MissingPartEndsTheUploadAtOnce)
{
    const QByteArray content = TestHttpServer::generatedBytes(0, 6 * MiB);
    const QString path = fileWith(QStringLiteral("big.bin"), content);
    // With one part missing, the first step fails with NotFound, marks the state Failed, and
    // leaves no temporary copy behind.
    faults.missingParts = 1;
    MultipartUploadState state;
    QSharedPointer<File> document;
    EXPECT_EQ(multipartStep(path, content.size(), state, document).code(), VStatus::NotFound);
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
    EXPECT_EQ(state.tempCopy, nullptr);
}

} // namespace
