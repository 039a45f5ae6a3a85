/*
 * Installs the download, upload and Facebook routes on the content peers' server over an in-memory
 * content model, then drives them with curl and the program's S3 sender. Tests share the model,
 * the upload ledger and the fault switches. Setting a field of faults before a request makes the
 * routes misbehave in a chosen way, such as pseudo-URL redirects, a refused filename or a missing
 * part. Single-shot uploads follow the client's order of policy request, S3 transfer, then
 * completion. Multipart uploads create an id, fetch a signed request per part, send each part and
 * complete with the collected ETags.
 */
#include "core/VXMLDocument.h"
#include "tests/tools/ContentPeers.h"
#include "tests/tools/InMemoryContentModel.h"
#include "tools/webcontent/ContentFaults.h"
#include "tools/webcontent/DownloadRoutes.h"
#include "tools/webcontent/FacebookRoutes.h"
#include "tools/webcontent/UploadLedger.h"
#include "tools/webcontent/UploadRoutes.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>

#include <gtest/gtest.h>

namespace {
// Every transfer through the sender goes direct, with no proxy.
const QNetworkProxy noProxy(QNetworkProxy::NoProxy);

QString text(const QByteArray &xml, const QString &path)
{
    return VXMLDocument(xml).text(path);
}

// Lowercase hex SHA-1, the form the routes report as checksum.
QString sha1(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

// Deterministic bytes: since 31 is odd, i*31 runs through all 256 values every 256 bytes, and
// i/4099 shifts that cycle by one every 4099 bytes. For example byte 1 is 31, byte 9 is 279 & 0xff
// = 23, and byte 4099 is (127069 + 1) & 0xff = 94. A misplaced or repeated slice therefore changes
// the content.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xff);
    }
    return bytes;
}

class ContentRoutesTest : public ::testing::Test
{
protected:
    // The routes are built on the fixture's model, ledger and faults, so tests change those
    // members directly to set up state or faults.
    void SetUp() override
    {
        ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
        downloads = std::make_unique<DownloadRoutes>(model, peers.s3(), faults);
        uploads = std::make_unique<UploadRoutes>(model, ledger, peers.s3(), peers.signer(), faults);
        facebook = std::make_unique<FacebookRoutes>(model);
        downloads->install(peers.server());
        uploads->install(peers.server());
        facebook->install(peers.server());
        ASSERT_TRUE(peers.listen());
    }

    CurlSession::Response get(const QByteArray &path, const QByteArray &cookie = "session=live")
    {
        CurlSession::Request request;
        request.url = peers.url(path.constData());
        // Every call carries X-UserID 7 and the live session cookie unless a case passes another
        // cookie.
        request.headers = {{"Cookie", cookie}, {"X-UserID", "7"}};
        return peers.curl().execute(request);
    }

    CurlSession::Response post(const QByteArray &path, const QList<CurlSession::FormPart> &form)
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = peers.url(path.constData());
        request.headers = {{"Cookie", "session=live"}, {"X-UserID", "7"}};
        request.form = form;
        return peers.curl().execute(request);
    }

    // The single-shot road as the program walks it: policy, S3 POST, completion.
    CurlSession::Response uploadSingle(const QByteArray &base, const QString &name,
                                       const QByteArray &content, qint64 previousRevision = 0)
    {
        // idx first makes the policy answer list this file under hash/first, which every read
        // below relies on.
        QList<QPair<QString, QString>> query{{QStringLiteral("check_for_conflicts"), "true"},
                                             {QStringLiteral("files[][filename]"), name},
                                             {QStringLiteral("files[][idx]"), "first"}};
        QList<CurlSession::FormPart> fields{{"check_for_conflicts", "true", {}},
                                            {"files[][filename]", name.toUtf8(), {}}};
        // A previous revision of 0 means a new document, so the field is sent only for a real
        // revision id.
        if (previousRevision != 0) {
            query.append({QStringLiteral("files[][previous_revision_id]"),
                          QString::number(previousRevision)});
            fields.append(
                {"files[][previous_revision_id]", QByteArray::number(previousRevision), {}});
        }
        query.append({QStringLiteral("files[][size]"), QString::number(content.size())});
        const CurlSession::Response policyAnswer =
            get(base + "/uploads/new?" + CurlSession::encodeQuery(query));
        // A refused policy is returned unchanged so callers can assert on its status and error
        // code.
        if (policyAnswer.status != 200) {
            return policyAnswer;
        }
        S3UploadPolicy policy;
        policy.bucket = text(policyAnswer.body, QStringLiteral("hash/first/s3bucket"));
        policy.key = text(policyAnswer.body, QStringLiteral("hash/first/key"));
        policy.accessKeyId = text(policyAnswer.body, QStringLiteral("hash/first/s3accesskey"));
        policy.policy = text(policyAnswer.body, QStringLiteral("hash/first/policy"));
        policy.signature = text(policyAnswer.body, QStringLiteral("hash/first/sig"));
        policy.secure = true;
        const VStatus sent =
            peers.sender().send(noProxy, peers.writeFile(name, content), name, policy);
        // EXPECT rather than a fatal check keeps going, so the completion is still posted after a
        // failed transfer.
        EXPECT_TRUE(sent.isOk()) << sent.message().toStdString();
        // The completion form repeats the policy fields and adds the size and the uuid from the
        // policy answer, which ties it to the object in S3.
        fields.append({"files[][size]", QByteArray::number(content.size()), {}});
        fields.append({"files[][uuid]",
                       text(policyAnswer.body, QStringLiteral("hash/first/uuid")).toUtf8(),
                       {}});
        return post(base + "/uploads", fields);
    }

    // Asks for part number and sends slice as that part; the ETag or empty.
    QString sendPart(const QByteArray &base, const QString &id, int number, const QByteArray &slice,
                     VStatus *status = nullptr)
    {
        // The answer carries a signed part request: its URL plus the Authorization and Date
        // headers the sender attaches.
        const CurlSession::Response answer = get(base + "/multipart_uploads/" + id.toLatin1() +
                                                 "/parts/" + QByteArray::number(number));
        EXPECT_EQ(answer.status, 200);
        S3PartRequest part;
        part.url =
            QUrl::fromEncoded(text(answer.body, QStringLiteral("part/request/url")).toLatin1());
        part.authorization =
            text(answer.body, QStringLiteral("part/request/headers/authorization"));
        part.date = text(answer.body, QStringLiteral("part/request/headers/date"));
        QString etag;
        const VStatus sent = peers.sender().sendPart(
            noProxy, part, peers.writeFile(QStringLiteral("slice"), slice), etag);
        if (status != nullptr) {
            *status = sent;
        }
        // The ETag is returned only on success; status, when given, receives the full result
        // either way.
        return sent.isOk() ? etag : QString();
    }

    ContentPeers peers;
    InMemoryContentModel model;
    UploadLedger ledger;
    ContentFaults faults;
    std::unique_ptr<DownloadRoutes> downloads;
    std::unique_ptr<UploadRoutes> uploads;
    std::unique_ptr<FacebookRoutes> facebook;
};
} // namespace

TEST_F(ContentRoutesTest, DownloadsReturnTheContentThroughBothKindsOfRedirection)
{
    const QByteArray content = pattern(700000);
    // The object is put straight into the test S3, and the model maps a new revision to its key.
    ASSERT_TRUE(peers.s3().putObject(QStringLiteral("stored/a"), content));
    const qint64 revision = model.addDocument(QStringLiteral("a.bin"), QStringLiteral("stored/a"));
    CurlSession::Request ask;
    ask.url = peers.url(DownloadRoutes::revisionPath(revision).toLatin1().constData());
    ask.headers = {{"Cookie", "session=live"}, {"X-UserID", "7"}};

    // Both kinds of redirect must deliver the same bytes: a plain URL, or with pseudoDownloads a
    // cova+https URL that requestForRedirect turns into a request.
    for (const bool pseudo : {false, true}) {
        faults.pseudoDownloads = pseudo;
        const CurlSession::Response redirect = peers.curl().execute(ask);
        ASSERT_EQ(redirect.status, 302);
        EXPECT_EQ(redirect.redirectUrl.startsWith("cova+https://"), pseudo)
            << redirect.redirectUrl.toStdString();
        const CurlSession::Response fetched =
            peers.curl().execute(CurlSession::requestForRedirect(redirect.redirectUrl));
        EXPECT_EQ(fetched.status, 200) << pseudo;
        EXPECT_TRUE(fetched.body == content) << pseudo;
    }
}

TEST_F(ContentRoutesTest, PseudoUrlAnswersOnlyTheRequestItDescribes)
{
    ASSERT_TRUE(peers.s3().putObject(QStringLiteral("stored/b"), "bytes"));
    const qint64 revision = model.addDocument(QStringLiteral("b.txt"), QStringLiteral("stored/b"));
    faults.pseudoDownloads = true;
    const CurlSession::Response redirect = get(DownloadRoutes::revisionPath(revision).toLatin1());
    // requestForRedirect rebuilds the request the pseudo-URL describes, which must be a POST.
    const CurlSession::Request described = CurlSession::requestForRedirect(redirect.redirectUrl);
    EXPECT_EQ(described.method, "POST");
    EXPECT_EQ(peers.curl().execute(described).body, "bytes");

    // Each altered copy changes one feature of the described request, showing that the method, the
    // headers and the body are each checked.
    CurlSession::Request asGet = described;
    asGet.method = "GET";
    asGet.body.clear();
    EXPECT_NE(peers.curl().execute(asGet).status, 200);
    CurlSession::Request withoutHeader = described;
    withoutHeader.headers.clear();
    EXPECT_EQ(peers.curl().execute(withoutHeader).status, 400);
    CurlSession::Request otherBody = described;
    otherBody.body = "ticket=guess";
    EXPECT_EQ(peers.curl().execute(otherBody).status, 400);
}

TEST_F(ContentRoutesTest, RevisionUrlRefusals)
{
    // Both documents share the key stored/c, so only the state of each revision decides its
    // answer.
    ASSERT_TRUE(peers.s3().putObject(QStringLiteral("stored/c"), "c"));
    const qint64 gone = model.addDocument(QStringLiteral("c.txt"), QStringLiteral("stored/c"));
    model.deleteRevision(gone);
    const qint64 live = model.addDocument(QStringLiteral("d.txt"), QStringLiteral("stored/c"));
    struct Case
    {
        const char *what;
        qint64 revision;
        QByteArray cookie;
        long status;
    };
    // Deleted and unknown revisions are 404, a wrong cookie is 401, and a live revision is a 302
    // that is not followed here.
    for (const Case &c :
         {Case{"deleted", gone, "session=live", 404}, Case{"unknown", 999999, "session=live", 404},
          Case{"no session", live, "session=old", 401}, Case{"live", live, "session=live", 302}}) {
        EXPECT_EQ(get(DownloadRoutes::revisionPath(c.revision).toLatin1(), c.cookie).status,
                  c.status)
            << c.what;
    }
}

TEST_F(ContentRoutesTest, SingleShotUploadsEndAsDocumentsWithTheirSha1)
{
    for (const QByteArray &base :
         {QByteArray("/corvane/api/rooms/r1"), QByteArray("/corvane/api/rooms/r1/folders/f1")}) {
        // mid(base.size()) gives each run a different length and start: 5242880 - 21 = 5242859
        // bytes for the room and 5242880 - 32 = 5242848 for the folder, so the two documents
        // differ.
        const QByteArray content = pattern(5242880).mid(base.size());
        const CurlSession::Response done =
            uploadSingle(base, QStringLiteral("report é.pdf"), content);
        ASSERT_EQ(done.status, 200) << done.body.toStdString();
        const QString prefix = QStringLiteral("upload/successfully_created/document/");
        EXPECT_EQ(text(done.body, prefix + "current_document_revision/filename"),
                  QStringLiteral("report é.pdf"));
        EXPECT_EQ(text(done.body, prefix + "current_document_revision/checksum"), sha1(content));
        const qint64 revision =
            text(done.body, prefix + "current_document_revision/id").toLongLong();
        const auto stored = model.documentByRevision(revision);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->sha1, sha1(content));
        // Top-level uploads have no folder id; folder uploads get f1.
        EXPECT_EQ(stored->folderId, base.endsWith("f1") ? QStringLiteral("f1") : QString());
        // The key recorded in the model must hold exactly the bytes sent.
        EXPECT_TRUE(peers.s3().object(stored->key) == content);
    }
}

TEST_F(ContentRoutesTest, PolicyRequestRefusals)
{
    // First revision of v1.txt; its id becomes head.
    const CurlSession::Response first =
        uploadSingle("/corvane/api/rooms/r1", QStringLiteral("v1.txt"), "one");
    const qint64 head = text(first.body, QStringLiteral("upload/successfully_created/document/"
                                                        "current_document_revision/id"))
                            .toLongLong();
    ASSERT_NE(head, 0);
    // Uploading over head succeeds and leaves head no longer current, which the stale revision
    // case below relies on.
    EXPECT_EQ(uploadSingle("/corvane/api/rooms/r1", QStringLiteral("v1.txt"), "two", head).status,
              200);

    struct Case
    {
        const char *what;
        QByteArray path;
        long status;
        QString code;
    };
    // One byte over the model's quota.
    const QByteArray tooLarge = QByteArray::number(InMemoryContentModel::quota + 1);
    for (const Case &c : {
             // Queries are percent-encoded by hand: %5B and %5D are the brackets, and %2F puts a
             // slash into the name a/b.
             Case{"bad name",
                  "/corvane/api/rooms/r1/uploads/"
                  "new?files%5B%5D%5Bfilename%5D=a%2Fb&files%5B%5D%5Bsize%5D=1",
                  422, QStringLiteral("InvalidName")},
             Case{"over quota",
                  "/corvane/api/rooms/r1/uploads/"
                  "new?files%5B%5D%5Bfilename%5D=a&files%5B%5D%5Bsize%5D=" +
                      tooLarge,
                  422, QStringLiteral("QuotaExceeded")},
             Case{"stale revision",
                  "/corvane/api/rooms/r1/uploads/"
                  "new?files%5B%5D%5Bfilename%5D=v1.txt&files%5B%5D%5Bprevious_revision_id%5D=" +
                      QByteArray::number(head) + "&files%5B%5D%5Bsize%5D=1",
                  422, QStringLiteral("ConflictingRevision")},
             Case{"unknown room",
                  "/corvane/api/rooms/r9/uploads/"
                  "new?files%5B%5D%5Bfilename%5D=a&files%5B%5D%5Bsize%5D=1",
                  404, QString()},
         }) {
        const CurlSession::Response answer = get(c.path);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // The unknown room case expects an empty code, so its answer must carry no error element.
        EXPECT_EQ(text(answer.body, QStringLiteral("hash/first/errors/error/code")), c.code)
            << c.what;
    }

    // With refuseFilename at 1 the policy request answers 403 with an S3-style error naming the
    // starts-with condition on $Filename.
    faults.refuseFilename = 1;
    const CurlSession::Response refused = get(
        "/corvane/api/rooms/r1/uploads/new?files%5B%5D%5Bfilename%5D=a&files%5B%5D%5Bsize%5D=1");
    EXPECT_EQ(refused.status, 403);
    const QString message = text(refused.body, QStringLiteral("Error/Message"));
    EXPECT_TRUE(message.contains(QLatin1String("starts-with")) &&
                message.contains(QLatin1String("$Filename")))
        << message.toStdString();
    // A later full upload of a plain name passes, so the fault affects only the request above.
    EXPECT_EQ(uploadSingle("/corvane/api/rooms/r1", QStringLiteral("a"), "a").status, 200);
}

TEST_F(ContentRoutesTest, CompletionRefusesWhatS3DoesNotHold)
{
    // A policy is issued but nothing is sent to S3, so its uuid is real yet has no object behind
    // it.
    const CurlSession::Response policy = get(
        "/corvane/api/rooms/r1/uploads/new?files%5B%5D%5Bfilename%5D=x&files%5B%5D%5Bsize%5D=3");
    const QByteArray uuid = text(policy.body, QStringLiteral("hash/first/uuid")).toUtf8();
    const QList<CurlSession::FormPart> nothingSent{
        {"files[][filename]", "x", {}}, {"files[][size]", "3", {}}, {"files[][uuid]", uuid, {}}};
    const QList<CurlSession::FormPart> unknownUuid{
        {"files[][filename]", "x", {}}, {"files[][size]", "3", {}}, {"files[][uuid]", "nope", {}}};
    for (const auto &form : {nothingSent, unknownUuid}) {
        const CurlSession::Response answer = post("/corvane/api/rooms/r1/uploads", form);
        EXPECT_EQ(answer.status, 422);
        EXPECT_FALSE(
            text(answer.body, QStringLiteral("upload/failed/document_revision/errors/code"))
                .isEmpty());
    }
    // Neither refusal may create a document.
    EXPECT_TRUE(model.documents().isEmpty());
}

TEST_F(ContentRoutesTest, MultipartUploadWithARequeriedPartEndsAsADocument)
{
    // Two full parts plus 1000 bytes, so the routes must split the file into three parts.
    const QByteArray content = pattern(2 * UploadRoutes::partSize + 1000);
    const QByteArray base = "/corvane/api/rooms/r1/folders/f1";
    const CurlSession::Response created =
        post(base + "/multipart_uploads", {{"check_for_conflicts", "true", {}},
                                           {"file[filename]", "big.iso", {}},
                                           {"file[size]", QByteArray::number(content.size()), {}}});
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const QString id = text(created.body, QStringLiteral("multipart_upload/id"));
    ASSERT_EQ(text(created.body, QStringLiteral("multipart_upload/parts/count")),
              QStringLiteral("3"));
    // The part size is read from the answer, and each slice starts at (number - 1) * size; when
    // size equals partSize the third slice is the last 1000 bytes.
    const qint64 size =
        text(created.body, QStringLiteral("multipart_upload/parts/size")).toLongLong();

    QList<CurlSession::FormPart> etags;
    for (int number = 1; number <= 3; ++number) {
        const QByteArray slice = content.mid((number - 1) * size, size);
        // For part 2 the fault makes a first attempt fail with sender code 9; the loop then asks
        // for part 2 again and sends it normally, as a retrying client would.
        if (number == 2) {
            faults.missingParts = 1;
            VStatus failed;
            EXPECT_TRUE(sendPart(base, id, number, slice, &failed).isEmpty());
            EXPECT_EQ(failed.code(), 9);
        }
        const QString etag = sendPart(base, id, number, slice);
        ASSERT_FALSE(etag.isEmpty()) << number;
        // Completion fields are named parts[n] and carry the ETag S3 returned for part n.
        etags.append({"parts[" + QByteArray::number(number) + "]", etag.toUtf8(), {}});
    }
    const CurlSession::Response done =
        post(base + "/multipart_uploads/" + id.toLatin1() + "/complete", etags);
    ASSERT_EQ(done.status, 200) << done.body.toStdString();
    const qint64 revision = text(done.body, QStringLiteral("upload/successfully_created/document/"
                                                           "current_document_revision/id"))
                                .toLongLong();
    const auto stored = model.documentByRevision(revision);
    ASSERT_TRUE(stored.has_value());
    // The SHA-1 and size over the whole content show the three parts were joined in order.
    EXPECT_EQ(stored->sha1, sha1(content));
    EXPECT_EQ(stored->size, content.size());
    EXPECT_TRUE(peers.s3().object(stored->key) == content);
}

TEST_F(ContentRoutesTest, MultipartCompletionNeedsEveryPartHandedOut)
{
    const QByteArray base = "/corvane/api/rooms/r1";
    // partSize + 1 bytes needs two parts, but only part 1 is sent below.
    const CurlSession::Response created =
        post(base + "/multipart_uploads",
             {{"file[filename]", "big.bin", {}},
              {"file[size]", QByteArray::number(UploadRoutes::partSize + 1), {}}});
    const QByteArray id = text(created.body, QStringLiteral("multipart_upload/id")).toLatin1();
    const QString etag =
        sendPart(base, QString::fromLatin1(id), 1, pattern(UploadRoutes::partSize));
    ASSERT_FALSE(etag.isEmpty());

    struct Case
    {
        const char *what;
        QList<CurlSession::FormPart> parts;
    };
    // Each case must be refused with InvalidPart: an ETag for part 2, which was never handed out,
    // part 2 left out, and a field not named parts[n].
    for (const Case &c :
         {Case{"part 2 never handed out",
               {{"parts[1]", etag.toUtf8(), {}}, {"parts[2]", "abc", {}}}},
          Case{"part 2 missing", {{"parts[1]", etag.toUtf8(), {}}}},
          Case{"not a part field", {{"parts[1]", etag.toUtf8(), {}}, {"x", "1", {}}}}}) {
        const CurlSession::Response answer =
            post(base + "/multipart_uploads/" + id + "/complete", c.parts);
        EXPECT_EQ(answer.status, 422) << c.what;
        EXPECT_EQ(text(answer.body, QStringLiteral("upload/failed/document_revision/errors/code")),
                  QStringLiteral("InvalidPart"))
            << c.what;
    }
    // s3rver falls over on some requests, so it must still run after the refused completions.
    EXPECT_TRUE(peers.s3Alive());
    // A two-part upload has no part 3, and an unknown upload id is 404 as well.
    EXPECT_EQ(get(base + "/multipart_uploads/" + id + "/parts/3").status, 404);
    EXPECT_EQ(get(base + "/multipart_uploads/999/parts/1").status, 404);
    EXPECT_TRUE(model.documents().isEmpty());
}

TEST_F(ContentRoutesTest, FacebookPageEndsOnTheServiceUrlWithTheToken)
{
    // No cookie is sent, so this page is served without a session.
    const CurlSession::Response page = get("/corvane/api/fb_connect", QByteArray());
    ASSERT_EQ(page.status, 200);
    // The token is percent-encoded: the space becomes %20 and the slash %2F.
    const QByteArray expected = "https://" + peers.authority().toLatin1() +
                                "/corvane/api/fb_connect/done?auth_token=fb%20token%2F1";
    // A meta refresh with a one-second delay leads to the done URL.
    EXPECT_TRUE(page.body.contains("content=\"1;url=" + expected + "\""))
        << page.body.toStdString();
    // The user's display name appears HTML-escaped in the page.
    EXPECT_TRUE(page.body.contains("Demo &lt;User&gt;"));
    const QUrl target(QString::fromLatin1(expected));
    // Fully decoding the query gives back the account's raw token.
    EXPECT_EQ(QUrlQuery(target).queryItemValue(QStringLiteral("auth_token"), QUrl::FullyDecoded),
              QStringLiteral("fb token/1"));
    CurlSession::Request follow;
    follow.url = expected;
    // The done URL itself answers 200.
    EXPECT_EQ(peers.curl().execute(follow).status, 200);
}
