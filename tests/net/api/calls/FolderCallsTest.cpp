#include "net/api/VNetworkConnection.h"

#include "core/model/Folder.h"
#include "tests/net/WebApiFixture.h"

#include <QFile>
#include <gtest/gtest.h>

// The folder calls and the log posting: what goes on the wire and how each
// answer is read, with answers scripted on an HTTPS server.

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

const QByteArray SingleFolder = "<folder><id>f9</id><name>New</name><parent type=\"Folder\"><id>"
                                "elsewhere</id></parent></folder>";

class FolderCallsTest : public RoomClientTest
{};

TEST_F(FolderCallsTest, AddFolderSendsTheParentOnlyInsideAFolder)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/rooms/r1/folders"),
                      xmlReply(200, SingleFolder));
    QSharedPointer<Folder> folder;
    ASSERT_TRUE(
        connection
            .addFolder(QStringLiteral("New"), QStringLiteral("r1"), QStringLiteral("r1"), 2, folder)
            .isOk());
    Request request = peer.server.lastRequest();
    EXPECT_EQ(request.parts.size(), 1);
    EXPECT_EQ(formPart(request, "folder[name]"), QByteArray("New"));
    // The caller's parent wins over the answer's.
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id(), QStringLiteral("f9"));
    EXPECT_EQ(folder->parentId(), QStringLiteral("r1"));
    EXPECT_EQ(folder->parentType(), 2);

    ASSERT_TRUE(
        connection
            .addFolder(QStringLiteral("New"), QStringLiteral("r1"), QStringLiteral("p4"), 1, folder)
            .isOk());
    request = peer.server.lastRequest();
    EXPECT_EQ(request.parts.size(), 2);
    EXPECT_EQ(formPart(request, "folder[parent_id]"), QByteArray("p4"));
    EXPECT_EQ(folder->parentId(), QStringLiteral("p4"));
    EXPECT_EQ(folder->parentType(), 1);
}

TEST_F(FolderCallsTest, AddFolderRefusalsReadTheErrorElement)
{
    const struct
    {
        int httpCode;
        QByteArray body;
        int status;
    } cases[] = {
        {422, "<folder><errors><code>InvalidName</code></errors></folder>", 7},
        {422, "<folder><errors><code>NotEnoughSpace</code></errors></folder>", 6},
        {422, "<folder><errors><code>QuotaExceeded</code></errors></folder>", 11},
        {422, "<folder><errors><code>Whatever</code></errors></folder>", 17},
        {422, "<folder><error><code>InvalidName</code></error></folder>", 3},
        {422, "<folder><errors/></folder>", 3},
        {422, "not xml", 3},
        {403, "<folder><errors><code>InvalidName</code></errors></folder>", 3},
        {404, "", 9},
        {200, "<folder><name>n</name><parent type=\"Folder\"/></folder>", 0},
        {200, "<folder><id>x</id><name>n</name></folder>", 3},
        {200, "", 3},
    };
    for (const auto &c : cases) {
        peer.server.route("POST", QStringLiteral("/corvane/api/rooms/r1/folders"),
                          xmlReply(c.httpCode, c.body));
        QSharedPointer<Folder> folder = Folder::create();
        const VStatus status = connection.addFolder(
            QStringLiteral("bad:name"), QStringLiteral("r1"), QStringLiteral("p"), 1, folder);
        EXPECT_EQ(status.code(), c.status) << c.httpCode << " " << c.body.constData();
        EXPECT_EQ(bool(folder), c.status == 0) << c.httpCode << " " << c.body.constData();
    }
}

TEST_F(FolderCallsTest, DeleteFolderReturnsTheVerdictWithoutReadingTheBody)
{
    peer.server.route("DELETE", QStringLiteral("/corvane/api/rooms/r1/folders/f2"),
                      xmlReply(200, "garbage"));
    EXPECT_TRUE(connection.deleteFolder(QStringLiteral("r1"), QStringLiteral("f2")).isOk());
    peer.server.route("DELETE", QStringLiteral("/corvane/api/rooms/r1/folders/f2"),
                      xmlReply(404, ""));
    const VStatus status = connection.deleteFolder(QStringLiteral("r1"), QStringLiteral("f2"));
    EXPECT_EQ(status.code(), VStatus::NotFound);
    EXPECT_EQ(status.message(), QStringLiteral("Resource not found"));
}

TEST_F(FolderCallsTest, RenameFolderSendsTheNameAndReadsTheFolder)
{
    peer.server.route("PUT", QStringLiteral("/corvane/api/rooms/r1/folders/f2"),
                      xmlReply(200, SingleFolder));
    QSharedPointer<Folder> folder;
    ASSERT_TRUE(
        connection
            .renameFolder(QStringLiteral("r1"), QStringLiteral("f2"), QStringLiteral("Név"), folder)
            .isOk());
    EXPECT_EQ(formPart(peer.server.lastRequest(), "folder[name]"), QStringLiteral("Név").toUtf8());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parentId(), QStringLiteral("elsewhere"));

    // A refused rename is not read for an error code.
    peer.server.route("PUT", QStringLiteral("/corvane/api/rooms/r1/folders/f2"),
                      xmlReply(422, "<folder><errors><code>InvalidName</code></errors></folder>"));
    const VStatus status = connection.renameFolder(QStringLiteral("r1"), QStringLiteral("f2"),
                                                   QStringLiteral("x"), folder);
    EXPECT_EQ(status.code(), VStatus::UnknownError);
    EXPECT_TRUE(status.message().isEmpty());
    EXPECT_FALSE(folder);
}

TEST_F(FolderCallsTest, MoveFolderSendsScissorsToTheTargetPath)
{
    const struct
    {
        int destinationType;
        const char *path;
    } cases[] = {
        {2, "/corvane/api/rooms/r1/folders/f2/move_to/room/r3"},
        {1, "/corvane/api/rooms/r1/folders/f2/move_to/folder/r3"},
    };
    for (const auto &c : cases) {
        peer.server.route("PUT", QString::fromLatin1(c.path), xmlReply(200, SingleFolder));
        QSharedPointer<Folder> folder;
        ASSERT_TRUE(connection
                        .moveFolder(QStringLiteral("f2"), QStringLiteral("r1"),
                                    QStringLiteral("r3"), c.destinationType, folder)
                        .isOk())
            << c.path;
        const Request request = peer.server.lastRequest();
        EXPECT_EQ(request.body, QByteArray("scissors"));
        EXPECT_TRUE(request.parts.isEmpty());
        EXPECT_TRUE(folder);
    }
}

TEST_F(FolderCallsTest, UploadLogSendsTheTailOfTheLog)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/error_logs"), xmlReply(200, ""));
    const QString path = peer.logPath + QStringLiteral(".sample");
    Logger sampleLog(path);
    VNetworkConnection sender(&sampleLog, peer.conf.get(), &peer.paths, peer.host(), true);
    sender.setAuth(QStringLiteral("c"), true, 7);

    const auto writeLog = [&](qint64 size) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray bytes;
        for (qint64 i = 0; i < size; ++i)
            bytes.append(char('a' + i % 26));
        file.write(bytes);
    };
    writeLog(50000);
    ASSERT_TRUE(sender.uploadLog(102400).isOk());
    QByteArray sent = formPart(peer.server.lastRequest(), "error_log[trace]");
    EXPECT_EQ(sent.size(), 50000);
    EXPECT_TRUE(sent.startsWith("abc"));

    writeLog(300000);
    ASSERT_TRUE(sender.uploadLog(102400).isOk());
    sent = formPart(peer.server.lastRequest(), "error_log[trace]");
    ASSERT_EQ(sent.size(), 102400);
    EXPECT_EQ(sent.at(0), char('a' + (300000 - 102400) % 26));

    const int before = peer.server.requestCount();
    QFile::remove(path);
    EXPECT_EQ(sender.uploadLog(102400).code(), VStatus::LocalFileError);
    EXPECT_EQ(peer.server.requestCount(), before);
}

} // namespace
