/*
 * Runs the client-log routes on the content peers' server and drives them over HTTPS with curl. A
 * crash dump travels the whole path: upload slot request, S3 POST through the program's own
 * sender, then the completion call, after which the in-memory store is inspected. Sessions are
 * faked by a predicate that accepts only the exact cookie session=live, so any other cookie stands
 * for a lost session. The other tests cover refused requests and the keeping of error-log traces.
 */
#include "tools/webcontent/ClientLogRoutes.h"
#include "core/VXMLDocument.h"
#include "tests/tools/ContentPeers.h"
#include "tools/webcontent/ClientLogStore.h"
#include "tools/webcontent/Gzip.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace {
class ClientLogRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
        routes = std::make_unique<ClientLogRoutes>(
            store, peers.s3(), peers.signer(), [](const httplib::Request &request) {
                return request.get_header_value("Cookie") == "session=live";
            });
        routes->install(peers.server());
        ASSERT_TRUE(peers.listen());
    }

    CurlSession::Response get(const QByteArray &pathAndQuery, const QByteArray &cookie) const
    {
        CurlSession::Request request;
        request.url = peers.url(pathAndQuery.constData());
        request.headers = {{"Cookie", cookie}};
        return peers.curl().execute(request);
    }

    // Defaults to the live cookie because most posts here must pass the session check.
    CurlSession::Response post(const QByteArray &path, const QList<CurlSession::FormPart> &form,
                               const QByteArray &cookie = "session=live") const
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = peers.url(path.constData());
        request.headers = {{"Cookie", cookie}};
        request.form = form;
        return peers.curl().execute(request);
    }

    ContentPeers peers;
    ClientLogStore store;
    std::unique_ptr<ClientLogRoutes> routes;
};

// Reads one element's text from an XML answer by a slash-separated path; used to pull ids and
// policy fields.
QString text(const QByteArray &xml, const char *path)
{
    VXMLDocument document(xml);
    return document.text(QString::fromLatin1(path));
}
} // namespace

TEST_F(ClientLogRoutesTest, CrashUploadStoresTheGzipThatWasSent)
{
    const QByteArray dump = "signal 11 at 0xdeadbeef\nbacktrace:\n#0 main\n";
    const QByteArray packed = Gzip::pack(dump);
    // The size sent is that of the gzip, not of the dump, since the packed bytes are what reach
    // S3.
    const CurlSession::Response slot =
        get("/corvane/api/client_log_files/new?filename=crash.dmp.gz&log_type=crashdump&size=" +
                QByteArray::number(packed.size()),
            "session=live");
    ASSERT_EQ(slot.status, 200);
    const QString id = text(slot.body, "hash/client-log-file/id");
    ASSERT_FALSE(id.isEmpty());

    // The policy fields are taken from the slot answer and handed to the program's sender as the
    // client would.
    S3UploadPolicy policy;
    policy.bucket = text(slot.body, "hash/client-log-file/policy/s3bucket");
    policy.key = text(slot.body, "hash/client-log-file/policy/key");
    policy.accessKeyId = text(slot.body, "hash/client-log-file/policy/s3accesskey");
    policy.policy = text(slot.body, "hash/client-log-file/policy/policy");
    policy.signature = text(slot.body, "hash/client-log-file/policy/sig");
    policy.secure = true;
    const VStatus sent =
        peers.sender().send(QNetworkProxy(QNetworkProxy::NoProxy),
                            peers.writeFile(QStringLiteral("crash.dmp.gz"), packed),
                            QStringLiteral("crash.dmp.gz"), policy);
    ASSERT_TRUE(sent.isOk()) << sent.message().toStdString();

    // Empty form: the completion is identified by the id in the path alone.
    const CurlSession::Response done =
        post("/corvane/api/client_log_files/" + id.toLatin1() + "/upload_completed", {});
    EXPECT_EQ(done.status, 201);
    const auto stored = store.find(id.toLongLong());
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->completed);
    EXPECT_EQ(stored->logType, QStringLiteral("crashdump"));
    EXPECT_EQ(stored->filename, QStringLiteral("crash.dmp.gz"));
    // Unpacking the stored content back to the dump shows the bytes that reached S3 were kept
    // intact.
    EXPECT_EQ(Gzip::unpack(stored->content), dump);
}

TEST_F(ClientLogRoutesTest, RefusesWhatItCannotServe)
{
    struct Case
    {
        const char *what;
        QByteArray path;
        QByteArray cookie;
        long status;
    };
    const QList<Case> cases{
        {"no session", "/corvane/api/client_log_files/new?filename=a.gz&log_type=log&size=3",
         "session=gone", 401},
        {"unknown kind", "/corvane/api/client_log_files/new?filename=a.gz&log_type=core&size=3",
         "session=live", 422},
        {"no size", "/corvane/api/client_log_files/new?filename=a.gz&log_type=log", "session=live",
         422},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(get(c.path, c.cookie).status, c.status) << c.what;
    }
    // No slot 99 was handed out, so its completion is 404.
    EXPECT_EQ(post("/corvane/api/client_log_files/99/upload_completed", {}).status, 404);
    const CurlSession::Response slot =
        get("/corvane/api/client_log_files/new?filename=a.gz&log_type=log&size=3", "session=live");
    const QString id = text(slot.body, "hash/client-log-file/id");
    // Completed before anything reached S3.
    EXPECT_EQ(
        post("/corvane/api/client_log_files/" + id.toLatin1() + "/upload_completed", {}).status,
        422);
    // The refused completion must leave the record open; find is dereferenced directly because the
    // slot was just created.
    EXPECT_FALSE(store.find(id.toLongLong())->completed);
}

TEST_F(ClientLogRoutesTest, ErrorLogTracesAreKept)
{
    EXPECT_EQ(
        post("/corvane/api/error_logs", {{"error_log[trace]", "line 1\nline 2\n", {}}}).status,
        200);
    // The cookie none fails the session predicate, so this trace is refused and must not appear in
    // the store below.
    EXPECT_EQ(post("/corvane/api/error_logs", {{"error_log[trace]", "x", {}}}, "none").status, 401);
    EXPECT_EQ(store.errorLogs(), QStringList{QStringLiteral("line 1\nline 2\n")});
}
