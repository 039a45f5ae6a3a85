#include "tools/peers/S3FaultFront.h"
#include "core/model/File.h"
#include "net/api/UploadInfo.h"
#include "net/s3/MultipartUploadState.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tools/RoomClientFixture.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/ContentService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <curl/curl.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using webservice::Fault;

// The program's room client against the double, its S3 exchanges going
// through the front with faults waiting for some of them.
class S3FaultFrontTest : public RoomClientFixture
{
protected:
    S3FaultFront &front() { return peers.s3Front(); }
    QString roomId() const { return QString::fromStdString(peers.roomId()); }

    // A document seeded in the room; its content's object key.
    std::string seeded(const std::string &name, const QByteArray &content, std::string &key)
    {
        const auto id = peers.content().seedDocument(peers.roomId(), "", name, content);
        if (!id)
            return {};
        key = peers.control().document(peers.roomId(), *id).current().contentKey;
        return *id;
    }

    VStatus download(const std::string &documentId, const QString &target,
                     const QByteArray &content)
    {
        return connection->getFile(revisionUrl(documentId), target, content.size(), sha1(content));
    }

    // One exchange with the front, as it came back, undecoded: the method,
    // the path after the bucket (named in the host when bucketInHost, else
    // first in the path, as a client addressing S3 by path does), the
    // request's own headers and body.
    struct RawAnswer
    {
        long status = 0;
        std::string headers;
        std::string body;
    };
    RawAnswer throughFront(const std::string &method, const std::string &path,
                           const std::vector<std::string> &headerLines,
                           const std::string &body = std::string(), bool bucketInHost = false)
    {
        RawAnswer answer;
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                       &curl_easy_cleanup);
        curl_slist *lines = nullptr;
        for (const std::string &line : headerLines)
            lines = curl_slist_append(lines, line.c_str());
        const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
            lines, &curl_slist_free_all);
        const std::string bucket = peers.content().s3().endpoint().bucket.toStdString();
        const std::string url =
            bucketInHost
                ? "https://" + bucket + "." + front().serviceDomain().toStdString() + path
                : "https://localhost:" + std::to_string(front().port()) + "/" + bucket + path;
        const std::string authority =
            TestCertificateAuthority::applicationAuthority().caBundlePath().toStdString();
        const auto keep = +[](char *data, size_t size, size_t count, void *into) {
            static_cast<std::string *>(into)->append(data, size * count);
            return size * count;
        };
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, authority.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer.headers);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
        if (method == "HEAD") {
            curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
        } else if (method == "PUT") {
            curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        }
        if (curl_easy_perform(curl.get()) == CURLE_OK)
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }

    RawAnswer listThroughFront(const char *header)
    {
        return throughFront("GET", "/", {header}, std::string(), true);
    }

    VStatus upload(const QString &name, const QByteArray &content, QSharedPointer<File> &document)
    {
        const QString path = fileWith(name, content);
        return connection->newFile(UploadInfo(path, content.size(), roomId(), QString(), 2),
                                   document);
    }
};

TEST_F(S3FaultFrontTest, ClientsReachS3ThroughTheFront)
{
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    EXPECT_EQ(peers.sender().serviceDomain(), front().serviceDomain());
    const QByteArray content = TestHttpServer::generatedBytes(1, 64 * 1024);
    QSharedPointer<File> document;
    ASSERT_TRUE(upload(QStringLiteral("up.bin"), content, document).isOk());
    const int afterUpload = front().exchangeCount();
    EXPECT_GE(afterUpload, 1);
    ASSERT_TRUE(download(document->documentId().toStdString(),
                         fileWith(QStringLiteral("down.bin"), ""), content)
                    .isOk());
    EXPECT_GT(front().exchangeCount(), afterUpload);
}

// S3 never encodes an answer of its own accord: an XML answer comes through
// the front byte for byte as s3rver gave it, even to a client that accepts
// compressed answers (the server library would otherwise compress it, at a
// cost per exchange that S3 does not have).
TEST_F(S3FaultFrontTest, AnswersComeThroughAsS3rverGaveThem)
{
    std::string key;
    ASSERT_FALSE(seeded("listed.txt", "listed content", key).empty());
    const RawAnswer plain = listThroughFront("Accept-Encoding: identity");
    const RawAnswer offered = listThroughFront("Accept-Encoding: br, gzip, deflate");
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_NE(plain.body.find(key), std::string::npos);
    EXPECT_EQ(offered.status, 200);
    EXPECT_EQ(offered.headers.find("Content-Encoding"), std::string::npos) << offered.headers;
    EXPECT_EQ(offered.body, plain.body);
}

// A plain object PUT as a standard S3 client sends it (signature version 4
// over an unsigned payload, Content-MD5, a type and user metadata): the
// object lands whole, and the HEAD such a client checks it with afterwards
// gives its size, as s3rver does.
TEST_F(S3FaultFrontTest, APlainPutLandsAndItsHeadGivesItsSize)
{
    const QByteArray content = TestHttpServer::generatedBytes(6, 14531);
    const std::string body = content.toStdString();
    const std::string md5 =
        QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64().toStdString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::string day = now.toString(QStringLiteral("yyyyMMdd")).toStdString();
    const std::string stamp = now.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
    const RawAnswer put = throughFront(
        "PUT", "/plain/put.txt",
        {"Authorization: AWS4-HMAC-SHA256 Credential=S3RVER/" + day +
             "/us-east-1/s3/aws4_request, SignedHeaders=content-length;content-md5;content-type;"
             "host;x-amz-acl;x-amz-content-sha256;x-amz-date;x-amz-meta-mtime, Signature=00",
         "Content-Md5: " + md5, "Content-Type: text/plain; charset=utf-8", "X-Amz-Acl: private",
         "X-Amz-Content-Sha256: UNSIGNED-PAYLOAD", "X-Amz-Date: " + stamp,
         "X-Amz-Meta-Mtime: 1767225600.5", "Accept-Encoding: gzip", "Expect:"},
        body);
    ASSERT_EQ(put.status, 200) << put.headers << put.body;

    const RawAnswer head = throughFront("HEAD", "/plain/put.txt", {});
    ASSERT_EQ(head.status, 200) << head.headers;
    EXPECT_NE(QByteArray::fromStdString(head.headers)
                  .toLower()
                  .indexOf("content-length: " + QByteArray::number(content.size())),
              -1)
        << head.headers;
    EXPECT_NE(QByteArray::fromStdString(head.headers).toLower().indexOf("x-amz-meta-mtime"), -1)
        << head.headers;

    const RawAnswer get = throughFront("GET", "/plain/put.txt", {});
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.body, body);
    EXPECT_EQ(peers.storedObject("plain/put.txt"), std::optional<QByteArray>(content));
}

// S3 refuses a form POST whose file name breaks the policy's $Filename
// condition with a 403 naming it: the client reads that as an invalid name,
// and nothing is stored. The fault was for one exchange: the next upload goes.
TEST_F(S3FaultFrontTest, AFilenameRefusalOnTheFormPostIsAnInvalidName)
{
    front().faults().inject(S3FaultFront::Upload, S3FaultFront::filenameRefusal());
    const QByteArray content("refused content");
    QSharedPointer<File> document;
    EXPECT_EQ(upload(QStringLiteral("refused.txt"), content, document).code(),
              VStatus::InvalidName);
    EXPECT_TRUE(document.isNull());

    ASSERT_TRUE(upload(QStringLiteral("accepted.txt"), content, document).isOk());
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(storedObject(document->documentId().toStdString()),
              std::optional<QByteArray>(content));
}

// A cut matches by object key: the download of that object fails and leaves
// the file alone; another object's download is untouched.
TEST_F(S3FaultFrontTest, ACutDownloadFailsAndOnlyItsKeyIsCut)
{
    const QByteArray cutContent = TestHttpServer::generatedBytes(2, 200 * 1024);
    const QByteArray otherContent = TestHttpServer::generatedBytes(3, 200 * 1024);
    std::string cutKey;
    std::string otherKey;
    const std::string cutId = seeded("cut.bin", cutContent, cutKey);
    const std::string otherId = seeded("other.bin", otherContent, otherKey);
    ASSERT_FALSE(cutKey.empty());
    ASSERT_FALSE(otherKey.empty());
    front().faults().inject(S3FaultFront::Download, Fault::drop().onPath(cutKey).always());

    const QString cutTarget = fileWith(QStringLiteral("cut.bin"), "old");
    EXPECT_FALSE(download(cutId, cutTarget, cutContent).isOk());
    EXPECT_EQ(readFile(cutTarget), QByteArray("old"));

    const QString otherTarget = fileWith(QStringLiteral("other.bin"), "old");
    ASSERT_TRUE(download(otherId, otherTarget, otherContent).isOk());
    EXPECT_EQ(readFile(otherTarget), otherContent);
}

// A stalled exchange waits until the test lets it go, then goes through.
TEST_F(S3FaultFrontTest, AStalledDownloadFinishesOnceReleased)
{
    const QByteArray content = TestHttpServer::generatedBytes(4, 100 * 1024);
    std::string key;
    const std::string id = seeded("slow.bin", content, key);
    ASSERT_FALSE(key.empty());
    front().faults().inject(S3FaultFront::Download, Fault::hang().onPath(key));

    const QString target = fileWith(QStringLiteral("slow.bin"), "old");
    std::future<VStatus> done =
        std::async(std::launch::async, [&] { return download(id, target, content); });
    ASSERT_TRUE(front().faults().waitForHanging(1, 30000));
    EXPECT_EQ(readFile(target), QByteArray("old"));
    front().faults().releaseHangs();
    const VStatus status = done.get();
    EXPECT_TRUE(status.isOk()) << status.code();
    EXPECT_EQ(readFile(target), content);
}

// A part PUT refused by S3 fails the part; the upload's state stays where it
// was, so that the part is sent again.
TEST_F(S3FaultFrontTest, ARefusedPartIsSentAgain)
{
    constexpr qint64 MiB = 1024 * 1024;
    const QByteArray content = TestHttpServer::generatedBytes(5, 5 * MiB + 100);
    const QString path = fileWith(QStringLiteral("parts.bin"), content);
    MultipartUploadState state;
    QSharedPointer<File> document;
    const auto step = [&] {
        return connection->multipartUpload(path, QString(), 0, roomId(), QString(), 2,
                                           content.size(), state, document);
    };
    front().faults().inject(S3FaultFront::Put,
                            Fault::withStatus(500, "<Error><Code>InternalError</Code></Error>"));
    EXPECT_FALSE(step().isOk());
    VStatus status;
    for (int i = 0; i < 5 && (status = step()).code() == VStatus::PartSent; ++i) {
    }
    ASSERT_TRUE(status.isOk()) << status.code();
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(storedObject(document->documentId().toStdString()),
              std::optional<QByteArray>(content));
}

} // namespace
