#include "tests/net/TransferFixture.h"

#include "core/model/File.h"
#include "net/s3/MultipartUploadState.h"
#include "tests/support/TestFiles.h"

#include <QFile>

#include <atomic>

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

const QString Base = QStringLiteral("/corvane/api/rooms/r1/multipart_uploads");
constexpr qint64 PartSize = 10000;
constexpr qint64 FileSize = 4 * PartSize - 1234; // four parts, the last one shorter

QByteArray documentXml(qint64 size, const QByteArray &checksum = QByteArray())
{
    return "<upload><successfully_created><document><id>D9</id>"
           "<parent type=\"Room\"><id>r1</id></parent><current_document_revision>"
           "<id>501</id><filename>big.bin</filename><version>1</version><size>" +
           QByteArray::number(size) + "</size><checksum>" + checksum +
           "</checksum><url>https://localhost/x</url></current_document_revision></document>"
           "</successfully_created></upload>";
}

// A scripted web API that plans parts of PartSize bytes for the size it is
// told, hands out part addresses on the storage server and completes.
class MultipartTest : public TransferFixture
{
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        if (HasFatalFailure())
            return;
        file = targetIn(QStringLiteral("upload"), nullptr);
        content = TestHttpServer::generatedBytes(0, FileSize);
        writeFile(file, content);

        api->route("POST", Base, [](const Request &request) {
            const qint64 size = request.part("file[size]")->content.toLongLong();
            const qint64 count = (size + PartSize - 1) / PartSize;
            return Reply::text(200, "<multipart_upload><id>77</id><parts><count>" +
                                        QByteArray::number(count) + "</count><size>" +
                                        QByteArray::number(PartSize) +
                                        "</size></parts></multipart_upload>");
        });
        api->route(
            "GET", Base + QStringLiteral("/77/parts/(\\d+)"), [this](const Request &request) {
                QByteArray url = storage->url(QStringLiteral("/part")).toEncoded() +
                                 "?partNumber=" + request.captures.value(0).toLatin1() +
                                 "&uploadId=u77";
                return Reply::text(200, "<part><request><url>" + url.replace("&", "&amp;") +
                                            "</url><headers><authorization>AWS AKID:PartSigSecret"
                                            "</authorization><date>Mon, 14 Dec 2026 10:00:00 GMT"
                                            "</date></headers></request></part>");
            });
        api->route("POST", Base + QStringLiteral("/77/complete"),
                   Reply::text(200, documentXml(FileSize)));
        storePartsOk();
    }

    void storePartsOk()
    {
        storage->route("PUT", QStringLiteral("/part"), [](const Request &request) {
            Reply reply = Reply::text(200, "");
            reply.headers.append(qMakePair(
                QByteArray("ETag"),
                "\"etag-" + request.queryItem(QStringLiteral("partNumber")).toLatin1() + "\""));
            return reply;
        });
    }

    VStatus step(MultipartUploadState &state, qint64 declaredSize = FileSize,
                 const QString &documentId = QString(), qint64 previousRevision = 0)
    {
        return connection->multipartUpload(file, documentId, previousRevision, QStringLiteral("r1"),
                                           QString(), 2, declaredSize, state, document);
    }

    QByteArray storedParts() const
    {
        QByteArray joined;
        for (const Request &request : storage->requests()) {
            if (request.method == "PUT")
                joined += request.body;
        }
        return joined;
    }

    QString file;
    QByteArray content;
    QSharedPointer<File> document;
};

TEST_F(MultipartTest, OnePartPerCallThenCompletion)
{
    MultipartUploadState state;
    for (int part = 1; part <= 4; ++part) {
        const VStatus status = step(state);
        ASSERT_EQ(status.code(), VStatus::PartSent) << part << " " << logText().toStdString();
        EXPECT_EQ(state.nextPart, part);
        EXPECT_EQ(state.step, MultipartUploadState::SendParts);
        EXPECT_TRUE(document.isNull());
    }
    const QString copyPath = state.tempCopy->fileName();
    ASSERT_TRUE(step(state).isOk()) << logText().toStdString();
    EXPECT_EQ(state.step, MultipartUploadState::Done);
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document->documentId(), QStringLiteral("D9"));
    // The answer had no checksum: it is the SHA-1 of what was uploaded.
    EXPECT_EQ(document->checksum(), sha1(content));
    EXPECT_EQ(state.tempCopy, nullptr);
    EXPECT_FALSE(QFile::exists(copyPath));

    EXPECT_EQ(storedParts(), content);
    const Request completion = api->lastRequest();
    ASSERT_EQ(completion.parts.size(), 4);
    for (int n = 1; n <= 4; ++n) {
        const auto *field = completion.part("parts[" + QByteArray::number(n) + "]");
        ASSERT_NE(field, nullptr) << n;
        EXPECT_EQ(field->content, "etag-" + QByteArray::number(n));
    }
    // Part requests carry the server's signature as they were given.
    EXPECT_EQ(storage->lastRequest().header("Authorization"), QByteArray("AWS AKID:PartSigSecret"));
    EXPECT_FALSE(logText().contains(QStringLiteral("PartSigSecret")));
}

TEST_F(MultipartTest, CutAfterSecondPartResumesWithTheSameUpload)
{
    MultipartUploadState state;
    ASSERT_EQ(step(state).code(), VStatus::PartSent);
    ASSERT_EQ(step(state).code(), VStatus::PartSent);

    // The storage goes away: connection failures change nothing.
    const quint16 port = storage->port();
    storage->stop();
    for (int attempt = 0; attempt < 12; ++attempt) {
        EXPECT_EQ(step(state).code(), VStatus::NetworkError);
        EXPECT_EQ(state.step, MultipartUploadState::SendParts);
        EXPECT_EQ(state.nextPart, 2);
        EXPECT_EQ(state.failures, 0);
    }
    Q_UNUSED(port);

    // The file changes meanwhile: the parts still to send come from the copy.
    writeFile(file, "changed");

    const QByteArray before = storedParts();
    storage = std::make_unique<TestHttpServer>(*authority);
    storePartsOk();
    ASSERT_EQ(step(state).code(), VStatus::PartSent);
    ASSERT_EQ(step(state).code(), VStatus::PartSent);
    ASSERT_TRUE(step(state).isOk()) << logText().toStdString();
    EXPECT_EQ(before + storedParts(), content);

    int creations = 0;
    QStringList queried;
    for (const Request &request : api->requests()) {
        if (request.method == "POST" && request.path == Base.toUtf8())
            ++creations;
        if (request.method == "GET")
            queried << QString::fromUtf8(request.path.mid(request.path.lastIndexOf('/') + 1));
    }
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(queried.mid(queried.size() - 2), (QStringList{"3", "4"}));
}

TEST_F(MultipartTest, TenthConsecutivePartFailureEndsTheUpload)
{
    MultipartUploadState state;
    storage->route("PUT", QStringLiteral("/part"), Reply::text(500, "busy"));
    for (int failure = 1; failure <= 9; ++failure) {
        EXPECT_EQ(step(state).code(), VStatus::ServerError);
        EXPECT_EQ(state.step, MultipartUploadState::SendParts) << failure;
        EXPECT_EQ(state.failures, failure);
        EXPECT_EQ(state.nextPart, 0);
    }
    EXPECT_EQ(step(state).code(), VStatus::ServerError);
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
    EXPECT_EQ(state.tempCopy, nullptr);
}

TEST_F(MultipartTest, SuccessResetsTheFailureCount)
{
    MultipartUploadState state;
    std::atomic<int> puts{0};
    // Five failures, one success, then failures again.
    storage->route("PUT", QStringLiteral("/part"), [&puts](const Request &) {
        const int n = ++puts;
        if (n == 6) {
            Reply reply = Reply::text(200, "");
            reply.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"e1\"")));
            return reply;
        }
        return Reply::text(503, "");
    });
    for (int i = 0; i < 5; ++i)
        step(state);
    EXPECT_EQ(state.failures, 5);
    EXPECT_EQ(step(state).code(), VStatus::PartSent);
    EXPECT_EQ(state.failures, 0);
    for (int i = 0; i < 9; ++i)
        step(state);
    EXPECT_EQ(state.step, MultipartUploadState::SendParts);
    EXPECT_EQ(state.failures, 9);
    EXPECT_EQ(state.nextPart, 1);
}

TEST_F(MultipartTest, PartAnsweredNotFoundEndsTheUploadAtOnce)
{
    MultipartUploadState state;
    storage->route("PUT", QStringLiteral("/part"), Reply::text(404, ""));
    EXPECT_EQ(step(state).code(), VStatus::NotFound);
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
}

TEST_F(MultipartTest, PlanIsMadeForTheCopyNotForTheDeclaredSize)
{
    MultipartUploadState state;
    // The caller saw a smaller file; the copy is what the server plans for.
    ASSERT_EQ(step(state, 6000000).code(), VStatus::PartSent);
    const Request creation = api->requests().first();
    EXPECT_EQ(creation.part("file[size]")->content, QByteArray::number(FileSize));
    EXPECT_EQ(state.partCount, 4);
}

TEST_F(MultipartTest, CreationAnswersThatCannotCarryTheFileFail)
{
    const QByteArray cases[] = {
        "<multipart_upload><id>77</id><parts><count>4</count><size>0</size></parts></"
        "multipart_upload>",
        "<multipart_upload><parts><count>4</count><size>10000</size></parts></multipart_upload>",
        "<multipart_upload><id>77</id><parts><count>four</count><size>10000</size></parts></"
        "multipart_upload>",
        // Three parts of 10000 bytes would cut the file.
        "<multipart_upload><id>77</id><parts><count>3</count><size>10000</size></parts></"
        "multipart_upload>",
        "not xml",
    };
    for (const QByteArray &answer : cases) {
        api->route("POST", Base, Reply::text(200, answer));
        MultipartUploadState state;
        EXPECT_EQ(step(state).code(), VStatus::ServerError) << answer.constData();
        EXPECT_EQ(state.step, MultipartUploadState::Failed) << answer.constData();
        EXPECT_EQ(state.tempCopy, nullptr);
    }
}

TEST_F(MultipartTest, RefusedCreationMapsTheServerCode)
{
    api->route("POST", Base,
               Reply::text(422, "<hash><errors><error><code>QuotaExceeded</code></error></errors>"
                                "</hash>"));
    MultipartUploadState state;
    EXPECT_EQ(step(state).code(), VStatus::QuotaExceeded);
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
}

TEST_F(MultipartTest, RevisionFieldsTravelTogetherOrNotAtAll)
{
    const struct
    {
        const char *documentId;
        qint64 previous;
        bool sent;
    } cases[] = {{"D9", 500, true}, {"", 500, false}, {"D9", 0, false}};
    for (const auto &c : cases) {
        api->clearRequests();
        MultipartUploadState state;
        ASSERT_EQ(step(state, FileSize, QString::fromLatin1(c.documentId), c.previous).code(),
                  VStatus::PartSent);
        const Request creation = api->requests().first();
        EXPECT_EQ(creation.part("file[document_id]") != nullptr, c.sent) << c.documentId;
        EXPECT_EQ(creation.part("file[previous_revision_id]") != nullptr, c.sent) << c.previous;
        EXPECT_EQ(creation.part("file[filename]")->content, QByteArray("doc.txt"));
        EXPECT_EQ(creation.part("check_for_conflicts")->content, QByteArray("true"));
    }
}

TEST_F(MultipartTest, PartAddressOutsideHttpIsRefused)
{
    api->route("GET", Base + QStringLiteral("/77/parts/(\\d+)"),
               Reply::text(200, "<part><request><url>file:///tmp/owned</url><headers>"
                                "<authorization>AWS a:b</authorization><date>d</date></headers>"
                                "</request></part>"));
    MultipartUploadState state;
    EXPECT_EQ(step(state).code(), VStatus::ServerError);
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/owned")));
}

TEST_F(MultipartTest, CompletionRefusalEndsTheUpload)
{
    api->route("POST", Base + QStringLiteral("/77/complete"),
               Reply::text(422, "<upload><failed><document_revision><errors><code>"
                                "ConflictingRevision</code></errors></document_revision></failed>"
                                "</upload>"));
    MultipartUploadState state;
    for (int part = 0; part < 4; ++part)
        ASSERT_EQ(step(state).code(), VStatus::PartSent);
    EXPECT_EQ(step(state).code(), VStatus::ConflictingRevision);
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
    EXPECT_TRUE(document.isNull());
}

TEST_F(MultipartTest, EndedUploadIsNotStartedAgain)
{
    MultipartUploadState state;
    state.step = MultipartUploadState::Failed;
    EXPECT_TRUE(step(state).isError());
    EXPECT_EQ(api->requestCount(), 0);
}

} // namespace

TEST_F(MultipartTest, APartTheCopyCannotGiveIsALocalErrorAndTheUploadWaits)
{
    MultipartUploadState state;
    ASSERT_EQ(step(state).code(), VStatus::PartSent);
    const QString copy = state.tempCopy->fileName();

    // Something removed the copy from the disk: no part can be read.
    ASSERT_TRUE(QFile::remove(copy));
    const qsizetype putsBefore = storage->requests().size();
    EXPECT_EQ(step(state).code(), VStatus::LocalFileError);
    EXPECT_EQ(state.step, MultipartUploadState::SendParts);
    EXPECT_EQ(state.nextPart, 1);
    EXPECT_EQ(state.failures, 0);
    EXPECT_EQ(storage->requests().size(), putsBefore);
    EXPECT_TRUE(logText().contains("part 2 could not be read from the copy"));

    // Once the copy is back, the same upload goes on from part 2.
    writeFile(copy, content);
    while (state.nextPart < state.partCount)
        ASSERT_EQ(step(state).code(), VStatus::PartSent) << logText().toStdString();
    ASSERT_TRUE(step(state).isOk());
    EXPECT_EQ(storedParts(), content);
}
