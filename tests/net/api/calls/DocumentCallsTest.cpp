#include "net/api/VNetworkConnection.h"

#include "core/model/File.h"
#include "tests/net/WebApiFixture.h"

#include <gtest/gtest.h>

// Rename, move, copy and delete of documents: what goes on the wire and how
// each answer is read, with answers scripted on an HTTPS server.

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

const QByteArray Document =
    "<document><id>d5</id><parent type=\"Folder\"><id>f3</id></parent><current_document_revision>"
    "<id>77</id><filename>copy.txt</filename><version>2</version><size>10</size>"
    "<checksum>a9993e364706816aba3e25717850c26c9cd0d89d</checksum><url>https://x.example/d5</url>"
    "</current_document_revision></document>";

class DocumentCallsTest : public RoomClientTest
{};

TEST_F(DocumentCallsTest, RenameRewritesTheCallersRecord)
{
    peer.server.route(
        "PUT", QStringLiteral("/corvane/api/rooms/r1/documents/d1/document_revisions/8589934592"),
        xmlReply(200, "<document_revision><id>8589934593</id><filename>new.txt</filename><version>4"
                      "</version><size>oops</size><checksum>00ff</checksum><url>https://x.example/"
                      "a%20b</url></document_revision>"));
    QSharedPointer<File> file = File::create();
    file->setSize(99);
    ASSERT_TRUE(connection
                    .updateFile(file, 8589934592LL, QStringLiteral("d1"), QStringLiteral("r1"),
                                QStringLiteral("new.txt"))
                    .isOk());
    const Request request = peer.server.lastRequest();
    ASSERT_TRUE(request.part("document_revision[filename]"));
    EXPECT_EQ(request.part("document_revision[filename]")->content, QByteArray("new.txt"));
    EXPECT_EQ(file->id(), 8589934593LL);
    EXPECT_EQ(file->filename(), QStringLiteral("new.txt"));
    EXPECT_EQ(file->revision(), 4);
    EXPECT_EQ(file->size(), -1);
    EXPECT_EQ(file->checksum(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(file->url().toEncoded(), QByteArray("https://x.example/a%20b"));
}

TEST_F(DocumentCallsTest, RenameAnswerWithoutARevisionIsRefused)
{
    const struct
    {
        QByteArray body;
        int status;
    } cases[] = {
        {"<r><id>1</id><filename>f</filename><version>0</version><url>u</url></r>", 3},
        {"<r><id>1</id><filename>f</filename><url>u</url></r>", 3},
        {"<r><id>0</id><filename>f</filename><version>1</version><url>u</url></r>", 3},
        {"<r><id>1</id><version>1</version><url>u</url></r>", 3},
        {"<r><id>1</id><filename>f</filename><version>1</version></r>", 3},
        {"nonsense", 3},
    };
    for (const auto &c : cases) {
        peer.server.route("PUT",
                          QStringLiteral("/corvane/api/rooms/r/documents/d/document_revisions/1"),
                          xmlReply(200, c.body));
        QSharedPointer<File> file = File::create();
        EXPECT_EQ(
            connection
                .updateFile(file, 1, QStringLiteral("d"), QStringLiteral("r"), QStringLiteral("f"))
                .code(),
            c.status)
            << c.body.constData();
    }
    EXPECT_TRUE(peer.logContains(
        QStringLiteral("VNetworkConnection::updateFile error: invalid document parsed: <File")));
}

TEST_F(DocumentCallsTest, MoveAndCopyUseTheirPathsAndWords)
{
    const struct
    {
        bool copy;
        int targetKind;
        const char *path;
        const char *body;
    } cases[] = {
        {false, 2, "/corvane/api/rooms/r1/documents/d5/move_to/room/t", "rock"},
        {false, 1, "/corvane/api/rooms/r1/documents/d5/move_to/folder/t", "rock"},
        {true, 2, "/corvane/api/rooms/r1/documents/d5/copy_to/room/t", "paper"},
        {true, 1, "/corvane/api/rooms/r1/documents/d5/copy_to/folder/t", "paper"},
    };
    for (const auto &c : cases) {
        peer.server.route("PUT", QString::fromLatin1(c.path), xmlReply(200, Document));
        QSharedPointer<File> document;
        const VStatus status =
            c.copy ? connection.copyFile(QStringLiteral("d5"), QStringLiteral("r1"),
                                         QStringLiteral("t"), c.targetKind, document)
                   : connection.moveFile(QStringLiteral("d5"), QStringLiteral("r1"),
                                         QStringLiteral("t"), c.targetKind, document);
        ASSERT_TRUE(status.isOk()) << c.path;
        const Request request = peer.server.lastRequest();
        EXPECT_EQ(request.path, QByteArray(c.path));
        EXPECT_EQ(request.body, QByteArray(c.body));
        ASSERT_TRUE(document);
        EXPECT_EQ(document->documentId(), QStringLiteral("d5"));
        EXPECT_EQ(document->id(), 77);
    }
}

TEST_F(DocumentCallsTest, FailedCopyClearsTheOutDocumentAndFailedMoveKeepsIt)
{
    peer.server.route("PUT", QStringLiteral("/corvane/api/rooms/r1/documents/d5/.*"),
                      xmlReply(404, ""));
    const QSharedPointer<File> before = File::create();
    QSharedPointer<File> document = before;
    EXPECT_EQ(
        connection
            .moveFile(QStringLiteral("d5"), QStringLiteral("r1"), QStringLiteral("t"), 1, document)
            .code(),
        VStatus::NotFound);
    EXPECT_EQ(document, before);
    EXPECT_EQ(
        connection
            .copyFile(QStringLiteral("d5"), QStringLiteral("r1"), QStringLiteral("t"), 1, document)
            .code(),
        VStatus::NotFound);
    EXPECT_FALSE(document);

    // An answer that is no valid document fails both the same way.
    peer.server.route("PUT", QStringLiteral("/corvane/api/rooms/r1/documents/d5/.*"),
                      xmlReply(200, "<document><id>d5</id></document>"));
    document = before;
    EXPECT_EQ(
        connection
            .moveFile(QStringLiteral("d5"), QStringLiteral("r1"), QStringLiteral("t"), 2, document)
            .code(),
        VStatus::ServerError);
    EXPECT_EQ(document, before);
}

TEST_F(DocumentCallsTest, DeleteCountsOnly200AsSuccess)
{
    const struct
    {
        int httpCode;
        int status;
    } cases[] = {{200, 0}, {204, 17}, {404, 9}, {403, 3}, {401, 14}};
    for (const auto &c : cases) {
        peer.server.route("DELETE", QStringLiteral("/corvane/api/rooms/r1/documents/d5"),
                          xmlReply(c.httpCode, ""));
        EXPECT_EQ(connection.deleteFile(QStringLiteral("r1"), QStringLiteral("d5")).code(),
                  c.status)
            << c.httpCode;
    }
}

} // namespace
