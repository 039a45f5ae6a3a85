/*
 * Drives the client log file routes the way the crash sender does. A GET to the new route returns
 * an id and an S3 form policy, the gzip is posted to S3 under that policy, and a POST to
 * upload_completed marks the stored log complete. The second test checks the status codes for a
 * missing session, an unknown log type, a missing size, an unknown id and completion before any
 * upload.
 */
#include "core/xml/VXMLDocument.h"
#include "tests/tools/ContentPeers.h"
#include "tools/webcontent/Gzip.h"

#include <gtest/gtest.h>

namespace {
class ClientLogRoutesTest : public ::testing::Test
{
protected:
    // An ASSERT in SetUp ends the test when the peers failed to start, before any request is made.
    void SetUp() override { ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString(); }

    // The crash sender's requests: cookie, but no X-UserID.
    CurlSession::Request request(const QByteArray &method, const QByteArray &path,
                                 bool withSession = true) const
    {
        CurlSession::Request r;
        r.method = method;
        r.url = peers.url(path);
        // withSession false sends no headers at all, which is how the 401 case is made.
        if (withSession) {
            r.headers = {peers.sessionHeaders().first()};
        }
        return r;
    }

    ContentPeers peers;
};

QString text(const QByteArray &xml, const char *path)
{
    return VXMLDocument(xml).text(QString::fromLatin1(path));
}
} // namespace

TEST_F(ClientLogRoutesTest, CrashUploadStoresTheGzipThatWasSent)
{
    const QByteArray dump = "signal 11 at 0xdeadbeef\nbacktrace:\n#0 main\n";
    // The size given in the query is that of the packed bytes, not of the dump.
    const QByteArray packed = Gzip::pack(dump);
    const CurlSession::Response slot = peers.curl().execute(
        request("GET", "/corvane/api/client_log_files/new?filename=crash.dmp.gz&log_type=crashdump"
                       "&size=" +
                           QByteArray::number(packed.size())));
    ASSERT_EQ(slot.status, 200) << slot.body.toStdString();
    const QString id = text(slot.body, "hash/client-log-file/id");
    ASSERT_FALSE(id.isEmpty());

    // The policy fields come straight from the slot's answer; secure selects an encrypted
    // connection to S3.
    S3UploadPolicy policy;
    policy.bucket = text(slot.body, "hash/client-log-file/policy/s3bucket");
    policy.key = text(slot.body, "hash/client-log-file/policy/key");
    policy.accessKeyId = text(slot.body, "hash/client-log-file/policy/s3accesskey");
    policy.policy = text(slot.body, "hash/client-log-file/policy/policy");
    policy.signature = text(slot.body, "hash/client-log-file/policy/sig");
    policy.secure = true;
    // No proxy, so the form POST goes directly to the peers' S3.
    const VStatus sent =
        peers.sender().send(QNetworkProxy(QNetworkProxy::NoProxy),
                            peers.writeFile(QStringLiteral("crash.dmp.gz"), packed),
                            QStringLiteral("crash.dmp.gz"), policy);
    ASSERT_TRUE(sent.isOk()) << sent.message().toStdString();

    const CurlSession::Response done = peers.curl().execute(
        request("POST", "/corvane/api/client_log_files/" + id.toLatin1() + "/upload_completed"));
    // Completion of an upload that reached S3 answers 201.
    EXPECT_EQ(done.status, 201);
    const auto stored = peers.content().clientLogs().find(id.toLongLong());
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->completed);
    EXPECT_EQ(stored->logType, QStringLiteral("crashdump"));
    EXPECT_EQ(stored->filename, QStringLiteral("crash.dmp.gz"));
    // Unpacking the stored content gives the dump back, which shows the bytes kept are the gzip
    // that was sent.
    EXPECT_EQ(Gzip::unpack(stored->content), dump);
}

TEST_F(ClientLogRoutesTest, RefusesWhatItCannotServe)
{
    struct Case
    {
        const char *what;
        QByteArray path;
        bool session;
        long status;
    };
    const QList<Case> cases{
        {"no session", "/corvane/api/client_log_files/new?filename=a.gz&log_type=log&size=3", false,
         401},
        {"unknown kind", "/corvane/api/client_log_files/new?filename=a.gz&log_type=core&size=3",
         true, 422},
        {"no size", "/corvane/api/client_log_files/new?filename=a.gz&log_type=log", true, 422},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(peers.curl().execute(request("GET", c.path, c.session)).status, c.status)
            << c.what;
    }
    // Completing id 99, which nothing in this test created, answers 404.
    EXPECT_EQ(peers.curl()
                  .execute(request("POST", "/corvane/api/client_log_files/99/upload_completed"))
                  .status,
              404);
    const CurlSession::Response slot = peers.curl().execute(
        request("GET", "/corvane/api/client_log_files/new?filename=a.gz&log_type=log&size=3"));
    const QString id = text(slot.body, "hash/client-log-file/id");
    // Completed before anything reached S3.
    EXPECT_EQ(peers.curl()
                  .execute(request("POST", "/corvane/api/client_log_files/" + id.toLatin1() +
                                               "/upload_completed"))
                  .status,
              422);
    // The refused completion leaves the slot from the GET stored and still not completed.
    EXPECT_FALSE(peers.content().clientLogs().find(id.toLongLong())->completed);
}
