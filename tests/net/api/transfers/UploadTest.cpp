#include "tests/net/TransferFixture.h"

#include "core/model/File.h"
#include "net/api/UploadInfo.h"
#include "tools/peers/S3rverProcess.h"

#include <QFile>

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

const QString PolicyPath = QStringLiteral("/corvane/api/rooms/r1/uploads/new");
const QString CompletePath = QStringLiteral("/corvane/api/rooms/r1/uploads");
const QByteArray Content("single-shot content of a small file\n");

QByteArray policyXml(const QByteArray &bucket)
{
    return "<hash><first><uuid>uuid-1</uuid><s3bucket>" + bucket +
           "</s3bucket><key>uploads/uuid-1</key><s3accesskey>AKID</s3accesskey>"
           "<policy>cG9saWN5</policy><sig>PolicySigSecret</sig></first></hash>";
}

QByteArray createdXml(const QByteArray &checksumHex, qint64 size)
{
    return "<upload><successfully_created><document><id>D1</id>"
           "<parent type=\"Room\"><id>r1</id></parent><current_document_revision>"
           "<id>301</id><filename>doc.txt</filename><version>1</version><size>" +
           QByteArray::number(size) + "</size><checksum>" + checksumHex +
           "</checksum><url>https://localhost/x</url></current_document_revision></document>"
           "</successfully_created></upload>";
}

// The scripted web API grants policies for a bucket of the S3 peer, which
// is s3rver (it stores what is posted, without checking the policy).
class UploadTest : public TransferFixture
{
protected:
    void SetUp() override
    {
        S3rverProcess::Options options;
        options.tls = &TestCertificateAuthority::applicationAuthority();
        options.buckets = QStringList{QStringLiteral("corvane-up")};
        s3 = std::make_unique<S3rverProcess>(options);
        ASSERT_TRUE(s3->isRunning()) << s3->error().toStdString();
        TransferFixture::SetUp();
        if (HasFatalFailure())
            return;

        file = targetIn(QStringLiteral("upload"), &Content);
        api->route("GET", PolicyPath, Reply::text(200, policyXml("corvane-up")));
        api->route("POST", CompletePath, Reply::text(200, createdXml("", -1)));
    }

    QString s3Domain() const override { return s3->serviceDomain(); }

    UploadInfo info(qint64 size = Content.size()) const
    {
        return UploadInfo(file, size, QStringLiteral("r1"), QString(), 2);
    }

    QList<Request> requestsTo(const QString &path) const
    {
        QList<Request> found;
        for (const Request &request : api->requests()) {
            if (request.path == path.toUtf8())
                found.append(request);
        }
        return found;
    }

    std::unique_ptr<S3rverProcess> s3;
    QString file;
    QSharedPointer<File> document;
};

TEST_F(UploadTest, NewFileLandsInS3AndComesBackAsDocument)
{
    const VStatus status = connection->newFile(info(), document);
    ASSERT_TRUE(status.isOk()) << status.code() << " " << logText().toStdString();
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document->documentId(), QStringLiteral("D1"));
    // The answer had neither checksum nor size: both come from the copy.
    EXPECT_EQ(document->checksum(), sha1(Content));
    EXPECT_EQ(document->size(), Content.size());
    EXPECT_EQ(s3->readObject(QStringLiteral("corvane-up"), QStringLiteral("uploads/uuid-1")),
              std::optional<QByteArray>(Content));

    const Request policy = requestsTo(PolicyPath).value(0);
    EXPECT_EQ(policy.queryItem(QStringLiteral("check_for_conflicts")), QStringLiteral("true"));
    EXPECT_EQ(policy.queryItem(QStringLiteral("files[][idx]")), QStringLiteral("first"));
    EXPECT_EQ(policy.queryItem(QStringLiteral("files[][filename]")), QStringLiteral("doc.txt"));
    EXPECT_EQ(policy.queryItem(QStringLiteral("files[][size]")), QString::number(Content.size()));
    EXPECT_EQ(policy.header("X-UserID"), QByteArray::number(UserId));
    const Request completion = requestsTo(CompletePath).value(0);
    EXPECT_EQ(completion.part("files[][uuid]")->content, QByteArray("uuid-1"));
    EXPECT_EQ(completion.part("files[][idx]"), nullptr);
    EXPECT_FALSE(logText().contains(QStringLiteral("PolicySigSecret")));
}

TEST_F(UploadTest, CompletionDeclaresTheCopysSizeAndKeepsTheServersValues)
{
    api->route("POST", CompletePath, Reply::text(200, createdXml(sha1("x").toHex(), 4242)));
    // The caller looked at the file when it was smaller.
    ASSERT_TRUE(connection->newFile(info(3), document).isOk()) << logText().toStdString();
    EXPECT_EQ(requestsTo(PolicyPath).value(0).queryItem(QStringLiteral("files[][size]")),
              QStringLiteral("3"));
    EXPECT_EQ(requestsTo(CompletePath).value(0).part("files[][size]")->content,
              QByteArray::number(Content.size()));
    EXPECT_EQ(document->checksum(), sha1("x"));
    EXPECT_EQ(document->size(), 4242);
}

TEST_F(UploadTest, RevisionAndDestinationFields)
{
    const struct
    {
        const char *destination;
        qint64 previous;
        const char *destinationField; // null: not sent
        const char *destinationName;  // null: not sent
    } cases[] = {
        {"", 0, nullptr, nullptr},
        {"default", 0, "default", nullptr},
        {"Archive", 77, nullptr, "Archive"},
    };
    for (const auto &c : cases) {
        api->clearRequests();
        UploadInfo upload = info();
        upload.destination = QString::fromLatin1(c.destination);
        upload.previousRevisionId = c.previous;
        ASSERT_TRUE(connection->newFileRevision(upload, document).isOk()) << c.destination;
        const Request policy = requestsTo(PolicyPath).value(0);
        const Request completion = requestsTo(CompletePath).value(0);
        const QString previous = c.previous ? QString::number(c.previous) : QString();
        EXPECT_EQ(policy.queryItem(QStringLiteral("files[][previous_revision_id]")), previous);
        const auto *previousPart = completion.part("files[][previous_revision_id]");
        EXPECT_EQ(previousPart ? QString::fromUtf8(previousPart->content) : QString(), previous);
        EXPECT_EQ(policy.queryItem(QStringLiteral("destination")),
                  QString::fromLatin1(c.destinationField));
        EXPECT_EQ(policy.queryItem(QStringLiteral("destination_name")),
                  QString::fromLatin1(c.destinationName));
        EXPECT_EQ(completion.part("destination") != nullptr, c.destinationField != nullptr);
        EXPECT_EQ(completion.part("destination_name") != nullptr, c.destinationName != nullptr);
    }
}

TEST_F(UploadTest, FolderUploadsUseTheFolderPaths)
{
    api->route("GET", QStringLiteral("/corvane/api/rooms/r1/folders/f2/uploads/new"),
               Reply::text(200, policyXml("corvane-up")));
    api->route("POST", QStringLiteral("/corvane/api/rooms/r1/folders/f2/uploads"),
               Reply::text(200, createdXml("", -1)));
    UploadInfo upload(file, Content.size(), QStringLiteral("r1"), QStringLiteral("f2"), 1);
    ASSERT_TRUE(connection->newFile(upload, document).isOk()) << logText().toStdString();
    EXPECT_EQ(api->requestCount(), 2);
}

TEST_F(UploadTest, RefusalsMapToStatuses)
{
    const struct
    {
        const char *name;
        QString path;
        Reply reply;
        int status;
    } cases[] = {
        {"policy-invalid-name", PolicyPath,
         Reply::text(422, "<hash><first><errors><error><code>InvalidName</code></error></errors>"
                          "</first></hash>"),
         VStatus::InvalidName},
        {"policy-no-code", PolicyPath, Reply::text(422, "<hash/>"), VStatus::UnknownError},
        {"policy-gone", PolicyPath, Reply::text(404, ""), VStatus::NotFound},
        {"complete-quota", CompletePath,
         Reply::text(422, "<upload><failed><document_revision><errors><code>QuotaExceeded</code>"
                          "</errors></document_revision></failed></upload>"),
         VStatus::QuotaExceeded},
        {"complete-error-on-200", CompletePath,
         Reply::text(200, "<upload><failed><document_revision><errors><code>NotEnoughSpace"
                          "</code></errors></document_revision></failed></upload>"),
         VStatus::NotEnoughSpace},
        {"complete-neither", CompletePath, Reply::text(200, "<upload/>"), VStatus::ServerError},
        {"complete-not-xml", CompletePath, Reply::text(200, "plain text"), VStatus::ServerError},
    };
    for (const auto &c : cases) {
        api->route("GET", PolicyPath, Reply::text(200, policyXml("corvane-up")));
        api->route("POST", CompletePath, Reply::text(200, createdXml("", -1)));
        api->route(c.path == PolicyPath ? "GET" : "POST", c.path, c.reply);
        const VStatus status = connection->newFile(info(), document);
        EXPECT_EQ(status.code(), c.status) << c.name;
        EXPECT_TRUE(document.isNull()) << c.name;
    }
    EXPECT_TRUE(
        logText().contains(QStringLiteral("VNetworkConnection::newFile ask policy failed")));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("VNetworkConnection::newFile upload complete failed")));
}

TEST_F(UploadTest, MissingFileFailsAfterThePolicyWithoutPosting)
{
    UploadInfo upload = info();
    upload.path = file + QStringLiteral(".gone");
    EXPECT_EQ(connection->newFile(upload, document).code(), VStatus::LocalFileError);
    EXPECT_EQ(requestsTo(PolicyPath).size(), 1);
    EXPECT_TRUE(requestsTo(CompletePath).isEmpty());
}

TEST_F(UploadTest, EmptyPolicyStillAsksAndTheS3PostFails)
{
    api->route("GET", PolicyPath, Reply::text(200, "not xml at all"));
    const VStatus status = connection->newFile(info(), document);
    EXPECT_FALSE(status.isOk());
    EXPECT_TRUE(
        logText().contains(QStringLiteral("VNetworkConnection::newFile s3 sending failed")));
    EXPECT_TRUE(requestsTo(CompletePath).isEmpty());
}

} // namespace
