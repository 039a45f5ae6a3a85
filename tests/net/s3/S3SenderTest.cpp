/*
 * Tests S3Sender against three kinds of peer. The first is a local s3rver process that really
 * stores objects. The second is a raw server that records the exact bytes of each request, and the
 * third is a routed test server that returns chosen codes, headers and bodies. send makes a form
 * POST to the bucket's host under the service domain and counts only 201 as success. sendPart PUTs
 * one file as a part, carrying the caller's Authorization and Date headers, and returns the ETag.
 * Helpers open and complete multipart uploads by talking to s3rver directly, outside S3Sender.
 */
#include "net/s3/S3Sender.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "net/http/HttpConnection.h"
#include "net/http/InitLibraries.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {
using Reply = TestHttpServer::Reply;

// Must be the same in the policy, in the bucket list s3rver starts with and in the reads that
// check the stored object.
const QString Bucket = QStringLiteral("corvane-test");

class S3SenderTest : public ::testing::Test
{
protected:
    // Library setup runs once for the suite, before any sender makes a request.
    static void SetUpTestSuite() { initLibraries(); }

    // Writes content into the fixture's temporary directory and returns the path. An open failure
    // is reported, but the path is still returned.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // A fixed form policy whose key contains a space, so the stored object is read back under that
    // exact key. Only the HTTPS test sets secure.
    static S3UploadPolicy policy(bool secure = false)
    {
        S3UploadPolicy p;
        p.bucket = Bucket;
        p.key = QStringLiteral("uploads/one file.txt");
        p.accessKeyId = QStringLiteral("S3RVER");
        p.policy = QStringLiteral("eyJjb25kaXRpb25zIjpbXX0=");
        p.signature = QStringLiteral("c2lnbmF0dXJl");
        p.secure = secure;
        return p;
    }

    // A UTC date in HTTP form, built with the C locale so that day and month names stay English
    // whatever the system locale.
    static QString httpDate()
    {
        return QLocale::c().toString(QDateTime::currentDateTimeUtc(),
                                     QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    }

    // Removed together with its files when the fixture is destroyed after each test.
    QTemporaryDir dir;
    Logger logger;
    VPath paths;
};

// Starts a multipart upload on s3rver and returns its id.
QString initiateMultipart(S3rverProcess &s3, const QString &key)
{
    // POSTs to key?uploads with httplib, bypassing S3Sender, and takes the UploadId out of the XML
    // with a regex. A failed or non-200 answer gives an empty id, which the caller asserts
    // against.
    httplib::Client client("localhost", s3.port());
    const auto answer = client.Post(("/" + Bucket + "/" + key + "?uploads").toStdString(),
                                    std::string(), "application/octet-stream");
    if (!answer || answer->status != 200)
        return {};
    const auto match = QRegularExpression(QStringLiteral("<UploadId>([^<]+)</UploadId>"))
                           .match(QString::fromStdString(answer->body));
    return match.captured(1);
}

bool completeMultipart(S3rverProcess &s3, const QString &key, const QString &uploadId,
                       const QStringList &etags)
{
    // Parts are numbered from 1 in list order, and each ETag is wrapped in quotes again because
    // sendPart returns it without them.
    QString body = QStringLiteral("<CompleteMultipartUpload>");
    for (qsizetype i = 0; i < etags.size(); ++i) {
        body += QStringLiteral("<Part><PartNumber>%1</PartNumber><ETag>\"%2\"</ETag></Part>")
                    .arg(i + 1)
                    .arg(etags[i]);
    }
    body += QStringLiteral("</CompleteMultipartUpload>");
    httplib::Client client("localhost", s3.port());
    const auto answer =
        client.Post(("/" + Bucket + "/" + key + "?uploadId=" + uploadId).toStdString(),
                    body.toStdString(), "application/xml");
    // True only for a 200 answer; a transport failure gives false.
    return answer && answer->status == 200;
}
} // namespace

TEST_F(S3SenderTest, FormPostIsStoredByS3)
{
    S3rverProcess::Options options;
    options.buckets = {Bucket};
    S3rverProcess s3(options);
    ASSERT_TRUE(s3.isRunning()) << s3.error().toStdString();
    // 300000 bytes of a repeating pattern, i*7 cut to a char, so a dropped or misplaced byte
    // changes the stored object.
    QByteArray content(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const QString path = writeFile(QStringLiteral("local.bin"), content);

    S3Sender sender(&paths, false, &logger);
    // The bucket's host is built under this domain, so requests reach the local s3rver.
    sender.setServiceDomain(s3.serviceDomain());
    // The display name is passed here, yet the object is read back under the policy key below.
    const VStatus status = sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path,
                                       QStringLiteral("shown.bin"), policy());
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    // Compares the whole stored object byte for byte.
    EXPECT_EQ(s3.readObject(Bucket, QStringLiteral("uploads/one file.txt")), content);
}

TEST_F(S3SenderTest, FormPostOverHttpsTrustsTheApplicationBundle)
{
    // The server presents a certificate from this authority, and the sender is built with true and
    // gets a secure policy. Success therefore shows that the sender trusts this authority.
    const TestCertificateAuthority &authority = TestCertificateAuthority::applicationAuthority();
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    S3rverProcess::Options options;
    options.buckets = {Bucket};
    options.tls = &authority;
    S3rverProcess s3(options);
    ASSERT_TRUE(s3.isRunning()) << s3.error().toStdString();
    const QString path = writeFile(QStringLiteral("secure.txt"), "over TLS");

    S3Sender sender(&paths, true, &logger);
    sender.setServiceDomain(s3.serviceDomain());
    const VStatus status =
        sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path, QString(), policy(true));
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    EXPECT_EQ(s3.readObject(Bucket, QStringLiteral("uploads/one file.txt")),
              QByteArray("over TLS"));
}

TEST_F(S3SenderTest, FormFieldsGoInNameOrderWithTheFileLast)
{
    // Answers 201 to anything and keeps the raw request, so header order and the multipart layout
    // can be checked.
    RawHttpServer server(RawHttpServer::reply("HTTP/1.1 201 Created", {}, "<PostResponse/>"));
    const QString path = writeFile(QStringLiteral("named.txt"), "form file");
    S3Sender sender(&paths, false, &logger);
    sender.setServiceDomain(QStringLiteral("localhost:%1").arg(server.port()));
    ASSERT_TRUE(
        sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path, QString(), policy()).isOk());
    const QByteArray request = server.requests().value(0);
    EXPECT_TRUE(request.startsWith("POST / HTTP/1.1\r\n"));
    // The bucket goes in front of the service domain in Host, and the request path is just /.
    EXPECT_TRUE(RawHttpServer::head(request).contains(
        QStringLiteral("\r\nHost: %1.localhost:%2\r\n").arg(Bucket).arg(server.port()).toLatin1()));
    // The form carries its credentials in the body, so neither an Authorization nor a Cookie
    // header is sent.
    EXPECT_FALSE(RawHttpServer::head(request).contains("Authorization"));
    EXPECT_FALSE(RawHttpServer::head(request).contains("Cookie"));
    // Fields are in name order, except that file comes last: by sorting alone it would fall before
    // filename and key.
    EXPECT_EQ(RawHttpServer::partNames(request),
              (QList<QByteArray>{"AWSAccessKeyId", "acl", "filename", "key", "policy", "signature",
                                 "success_action_status", "file"}));
    const QByteArray body = RawHttpServer::body(request);
    // With an empty display name, filename is taken from the local file's name.
    EXPECT_TRUE(body.contains("name=\"file\"; filename=\"named.txt\"\r\n"));
    // success_action_status asks for a 201 answer, the only code send accepts, and acl is private.
    EXPECT_TRUE(body.contains("name=\"success_action_status\"\r\n\r\n201\r\n"));
    EXPECT_TRUE(body.contains("name=\"acl\"\r\n\r\nprivate\r\n"));
}

TEST_F(S3SenderTest, OnlyCreatedCountsForAFormPost)
{
    TestHttpServer server;
    S3Sender sender(&paths, false, &logger);
    sender.setServiceDomain(QStringLiteral("localhost:%1").arg(server.port()));
    const QString path = writeFile(QStringLiteral("f.txt"), "x");
    // An AccessDenied for the $Filename policy condition maps to InvalidName, but only under 403.
    // The same body under 500, or another refusal such as expiry, stays ServerError.
    const QByteArray filenameRefusal =
        "<Error><Code>AccessDenied</Code><Message>Invalid according to Policy: Policy "
        "Condition failed: [\"starts-with\", \"$Filename\", \"\"]</Message></Error>";
    const QByteArray expired =
        "<Error><Code>AccessDenied</Code><Message>Invalid according to Policy: Policy "
        "expired.</Message></Error>";
    struct Case
    {
        int code;
        QByteArray body;
        int status;
    };
    // Every code other than 201 fails, including other 2xx codes and a redirect, and no case
    // leaves a status message.
    for (const Case &c :
         {Case{201, "<PostResponse/>", VStatus::Ok}, Case{200, "", VStatus::ServerError},
          Case{204, "", VStatus::ServerError}, Case{303, "", VStatus::ServerError},
          Case{403, filenameRefusal, VStatus::InvalidName},
          Case{403, expired, VStatus::ServerError},
          Case{500, filenameRefusal, VStatus::ServerError}}) {
        SCOPED_TRACE(c.code);
        // The new route replaces the previous row's reply, so one server and one sender serve
        // every row.
        server.route("POST", QStringLiteral("/"), Reply::text(c.code, c.body));
        const VStatus status =
            sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path, QString(), policy());
        EXPECT_EQ(status.code(), c.status);
        EXPECT_TRUE(status.message().isEmpty());
    }
}

TEST_F(S3SenderTest, PartPutIsAcceptedByS3AndCompletes)
{
    S3rverProcess::Options options;
    options.buckets = {Bucket};
    S3rverProcess s3(options);
    ASSERT_TRUE(s3.isRunning()) << s3.error().toStdString();
    const QString key = QStringLiteral("big/object.bin");
    // The multipart upload is opened on s3rver directly; S3Sender only sends the parts.
    const QString uploadId = initiateMultipart(s3, key);
    ASSERT_FALSE(uploadId.isEmpty());

    // The first part is exactly 5 MiB, the smallest size S3 allows for a part that is not the
    // last, so completion is accepted. The short tail is allowed because it is the last part.
    const QByteArray first(5 * 1024 * 1024, 'a');
    const QByteArray second("the tail");
    S3Sender sender(&paths, false, &logger);
    QStringList etags;
    int partNumber = 0;
    for (const QByteArray &content : {first, second}) {
        ++partNumber;
        S3PartRequest part;
        // Bucket in the host, key in the path, and part number and upload id in the query.
        part.url = QUrl(QStringLiteral("http://%1.%2/%3?partNumber=%4&uploadId=%5")
                            .arg(Bucket, s3.serviceDomain(), key)
                            .arg(partNumber)
                            .arg(uploadId));
        part.date = httpDate();
        // A fixed Authorization value, which s3rver accepts here, as the isOk assert shows.
        part.authorization = QStringLiteral("AWS S3RVER:c2lnbmVkIGJ5IHRoZSBzZXJ2ZXI=");
        QString etag;
        const VStatus status =
            sender.sendPart(QNetworkProxy(QNetworkProxy::NoProxy), part,
                            writeFile(QStringLiteral("part%1").arg(partNumber), content), etag);
        ASSERT_TRUE(status.isOk()) << status.message().toStdString();
        // For a part sent in one PUT, s3rver's ETag is the hex MD5 of its bytes, and sendPart
        // returns it without quotes.
        EXPECT_EQ(etag, QString::fromLatin1(
                            QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
        etags << etag;
    }
    // Completion lists the ETags in part order, and the stored object must be the two parts
    // joined.
    ASSERT_TRUE(completeMultipart(s3, key, uploadId, etags));
    EXPECT_EQ(s3.readObject(Bucket, key), first + second);
}

TEST_F(S3SenderTest, PartPutCarriesTheSignedHeadersAndTheFile)
{
    // A canned 200 with a quoted ETag, recording the raw PUT.
    RawHttpServer server(RawHttpServer::reply("HTTP/1.1 200 OK", {"ETag: \"abc\""}, ""));
    S3Sender sender(&paths, false, &logger);
    S3PartRequest part;
    // The path and query are sent unchanged as the request target.
    part.url = server.url(QStringLiteral("/key?partNumber=3&uploadId=u1"));
    part.authorization = QStringLiteral("AWS id:sig");
    part.date = QStringLiteral("Mon, 14 Dec 2026 10:00:00 GMT");
    QString etag;
    ASSERT_TRUE(sender
                    .sendPart(QNetworkProxy(QNetworkProxy::NoProxy), part,
                              writeFile(QStringLiteral("p"), "part bytes"), etag)
                    .isOk());
    const QByteArray request = server.requests().value(0);
    EXPECT_TRUE(request.startsWith("PUT /key?partNumber=3&uploadId=u1 HTTP/1.1\r\n"));
    const QList<QByteArray> lines = RawHttpServer::headerLines(request);
    const auto authorization = lines.indexOf("Authorization: AWS id:sig");
    const auto date = lines.indexOf("Date: Mon, 14 Dec 2026 10:00:00 GMT");
    EXPECT_GE(authorization, 0);
    // Header order is checked: Authorization appears, and Date comes after it.
    EXPECT_GT(date, authorization);
    // Content-Length is the file size, 10 bytes for 'part bytes', and the body is the raw file
    // with no multipart framing.
    EXPECT_TRUE(lines.contains("Content-Length: 10"));
    EXPECT_EQ(RawHttpServer::body(request), "part bytes");
    EXPECT_EQ(etag, QStringLiteral("abc"));
}

TEST_F(S3SenderTest, PartAnswerRules)
{
    TestHttpServer server;
    const QString path = writeFile(QStringLiteral("part"), "bytes");
    S3Sender sender(&paths, false, &logger);
    S3PartRequest part;
    part.url = server.url(QStringLiteral("/part"));
    struct Case
    {
        const char *name;
        int code;
        QList<QByteArray> etagValues;
        int status;
        QString etag;
    };
    // One pair of surrounding quotes is stripped only when both are present. A lone quote both
    // starts and ends with a quote, so stripping leaves nothing and it counts as missing. A 200
    // without an ETag is ServerError, 404 maps to NotFound and any other failure to ServerError.
    const QList<Case> cases{
        {"quoted digest", 200, {"\"0123abcd\""}, VStatus::Ok, QStringLiteral("0123abcd")},
        {"unquoted", 200, {"0123abcd"}, VStatus::Ok, QStringLiteral("0123abcd")},
        {"quote at the start only", 200, {"\"0123abcd"}, VStatus::Ok, QStringLiteral("\"0123abcd")},
        {"quote at the end only", 200, {"0123abcd\""}, VStatus::Ok, QStringLiteral("0123abcd\"")},
        {"a lone quote", 200, {"\""}, VStatus::ServerError, QString()},
        {"no etag", 200, {}, VStatus::ServerError, QString()},
        {"not found", 404, {"\"x\""}, VStatus::NotFound, QString()},
        {"refused", 403, {"\"x\""}, VStatus::ServerError, QString()},
        {"server error", 500, {}, VStatus::ServerError, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = Reply::text(c.code, "");
        for (const QByteArray &value : c.etagValues)
            reply.headers.append(qMakePair(QByteArray("ETag"), value));
        server.route("PUT", QStringLiteral("/part"), reply);
        QString etag;
        const VStatus status =
            sender.sendPart(QNetworkProxy(QNetworkProxy::NoProxy), part, path, etag);
        EXPECT_EQ(status.code(), c.status);
        EXPECT_TRUE(status.message().isEmpty());
        // The etag is compared only on success; failing rows leave it unchecked.
        if (status.isOk()) {
            EXPECT_EQ(etag, c.etag);
        }
    }
}

TEST_F(S3SenderTest, MissingEtagIsLogged)
{
    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    TestHttpServer server;
    server.route("PUT", QStringLiteral("/part"), Reply::text(200, ""));
    {
        Logger fileLogger(logPath);
        S3Sender sender(&paths, false, &fileLogger);
        S3PartRequest part;
        part.url = server.url(QStringLiteral("/part"));
        QString etag;
        EXPECT_EQ(sender
                      .sendPart(QNetworkProxy(QNetworkProxy::NoProxy), part,
                                writeFile(QStringLiteral("p"), "b"), etag)
                      .code(),
                  VStatus::ServerError);
    }
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // A 200 without an ETag fails and also writes this error line.
    EXPECT_TRUE(log.readAll().contains("S3Sender::sendPart error: no etag in response"));
}

TEST_F(S3SenderTest, UnreadableFilesAreNeverSent)
{
    TestHttpServer server;
    // A catch-all route that answers everything, so any request reaching the server would be
    // counted.
    server.route("", QStringLiteral(".*"), Reply::text(201, ""));
    S3Sender sender(&paths, false, &logger);
    sender.setServiceDomain(QStringLiteral("localhost:%1").arg(server.port()));
    const QString missing = dir.filePath(QStringLiteral("missing"));

    VStatus status =
        sender.send(QNetworkProxy(QNetworkProxy::NoProxy), missing, QString(), policy());
    // send reports a missing file as UnknownError, while sendPart reports LocalFileError with a
    // message. Neither reaches the server.
    EXPECT_EQ(status.code(), VStatus::UnknownError);

    S3PartRequest part;
    part.url = server.url(QStringLiteral("/part"));
    QString etag;
    status = sender.sendPart(QNetworkProxy(QNetworkProxy::NoProxy), part, missing, etag);
    EXPECT_EQ(status.code(), VStatus::LocalFileError);
    EXPECT_FALSE(status.message().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(S3SenderTest, BucketThatWouldChangeTheHostIsRefused)
{
    RawHttpServer server(RawHttpServer::reply("HTTP/1.1 201 Created", {}, ""));
    S3Sender sender(&paths, false, &logger);
    sender.setServiceDomain(QStringLiteral("s3.invalid"));
    S3UploadPolicy p = policy();
    p.bucket = QStringLiteral("127.0.0.1:%1/x?").arg(server.port());
    const VStatus status = sender.send(QNetworkProxy(QNetworkProxy::NoProxy),
                                       writeFile(QStringLiteral("f"), "x"), QString(), p);
    EXPECT_EQ(status.code(), VStatus::ServerError);
    // The raw server records nothing, so the refusal comes before any connection is made.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(S3SenderTest, AbortStaysUntilClearedAndProgressIsReported)
{
    TestHttpServer server;
    server.route("POST", QStringLiteral("/"), Reply::text(201, ""));
    S3Sender sender(&paths, false, &logger);
    sender.setServiceDomain(QStringLiteral("localhost:%1").arg(server.port()));
    const QString path = writeFile(QStringLiteral("f"), QByteArray(200000, 'p'));

    // With abort set before the call, send returns Aborted without making a request. The flag
    // stays set until clearAbort.
    sender.abort();
    EXPECT_EQ(sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path, QString(), policy()).code(),
              VStatus::Aborted);
    EXPECT_EQ(server.requestCount(), 0);

    sender.clearAbort();
    struct Seen
    {
        double uploadTotal = 0;
        double uploadNow = 0;
    } seen;
    QObject progressTarget;
    // The callback gets its target as a void pointer, so the Seen record is reached through a
    // property on a plain QObject.
    progressTarget.setProperty("seen", QVariant::fromValue(static_cast<void *>(&seen)));
    // The last two arguments are the upload total and the bytes uploaded so far; the other values
    // are ignored.
    sender.setProgressCallback(&progressTarget, [](void *target, double, double, double ut,
                                                   double un) {
        auto *s =
            static_cast<Seen *>(static_cast<QObject *>(target)->property("seen").value<void *>());
        s->uploadTotal = ut;
        s->uploadNow = un;
    });
    ASSERT_TRUE(
        sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path, QString(), policy()).isOk());
    // More than the 200000 file bytes are uploaded because the form fields and multipart framing
    // go too, and the last report shows every byte sent.
    EXPECT_GT(seen.uploadNow, 200000.0);
    EXPECT_EQ(seen.uploadNow, seen.uploadTotal);
}
