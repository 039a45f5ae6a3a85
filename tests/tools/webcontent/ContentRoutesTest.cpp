/*
 * Drives the content web service's HTTP routes end to end with a curl session. It covers revision
 * downloads by plain and pseudo-URL redirects, single-shot and multipart uploads, their refusals,
 * and the fb_connect page. The fixture's get and post send requests through peers.curl() with the
 * session headers. uploadSingle and sendPart chain those calls with peers.sender(), so bytes reach
 * S3 by the same steps the client takes. Before a request, a test can set switches on the shared
 * ContentFaults object to make the service misbehave, and it checks what was stored by reading the
 * service's model under its lock.
 */
#include "core/xml/VXMLDocument.h"
#include "tests/support/TestFiles.h"
#include "tests/tools/ContentPeers.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {
// Passed to every peers.sender() call so the S3 sends go out without a proxy.
const QNetworkProxy noProxy(QNetworkProxy::NoProxy);

// Parses the whole XML body on each call and returns the text at one slash-separated element path,
// so each field read below parses the answer again.
QString text(const QByteArray &xml, const QString &path)
{
    return VXMLDocument(xml).text(path);
}

// A hex string, so it compares directly with the checksum text in XML answers and in stored
// documents.
QString sha1Hex(const QByteArray &content)
{
    return QString::fromLatin1(sha1(content).toHex());
}

// Builds deterministic test bytes, so a test can rebuild the expected content and compare whole
// files.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The i * 31 term alone repeats every 256 bytes; the i / 4099 term adds one more every
        // 4099 bytes, so equal-looking slices at different offsets still differ.
        bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xff);
    }
    return bytes;
}

class ContentRoutesTest : public ::testing::Test
{
protected:
    // Every test stops at once if ContentPeers failed to start, and prints the reason.
    void SetUp() override { ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString(); }

    // With withSession false the request carries no session headers, which the fb_connect page and
    // the no-session refusal need.
    CurlSession::Response get(const QByteArray &path, bool withSession = true)
    {
        CurlSession::Request request;
        request.url = peers.url(path);
        if (withSession) {
            request.headers = peers.sessionHeaders();
        }
        return peers.curl().execute(request);
    }

    CurlSession::Response post(const QByteArray &path, const QList<CurlSession::FormPart> &form)
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = peers.url(path);
        request.headers = peers.sessionHeaders();
        request.form = form;
        return peers.curl().execute(request);
    }

    // The single-shot road as the program walks it: policy, S3 POST, completion.
    CurlSession::Response uploadSingle(const QByteArray &base, const QString &name,
                                       const QByteArray &content, qint64 previousRevision = 0)
    {
        // The idx value "first" matches the hash/first/ prefix under which the policy answer's
        // fields are read below.
        QList<QPair<QString, QString>> query{{QStringLiteral("check_for_conflicts"), "true"},
                                             {QStringLiteral("files[][filename]"), name},
                                             {QStringLiteral("files[][idx]"), "first"}};
        // The completion form repeats the conflict flag and the filename; size and uuid are added
        // only after the S3 send, because the uuid comes from the policy answer.
        QList<CurlSession::FormPart> fields{{"check_for_conflicts", "true", {}},
                                            {"files[][filename]", name.toUtf8(), {}}};
        // A previousRevision of 0 asks for a new document; any other value names the revision this
        // upload replaces, on both the policy request and the completion form.
        if (previousRevision != 0) {
            query.append({QStringLiteral("files[][previous_revision_id]"),
                          QString::number(previousRevision)});
            fields.append(
                {"files[][previous_revision_id]", QByteArray::number(previousRevision), {}});
        }
        query.append({QStringLiteral("files[][size]"), QString::number(content.size())});
        const CurlSession::Response policyAnswer =
            get(base + "/uploads/new?" + CurlSession::encodeQuery(query));
        // A refused policy request is handed back unchanged, so the refusal tests can inspect its
        // status and error body.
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
        // A failed S3 send is only an expectation failure, so the completion POST still goes out
        // and the service's answer to it shows in the result.
        const VStatus sent =
            peers.sender().send(noProxy, peers.writeFile(name, content), name, policy);
        EXPECT_TRUE(sent.isOk()) << sent.message().toStdString();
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
        // The service hands out a signed request for one part; its URL, authorization and date
        // headers are copied into an S3PartRequest for the sender.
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
        // The out-parameter lets a caller check the exact failure code while the return value
        // stays an empty string.
        if (status != nullptr) {
            *status = sent;
        }
        // An empty string means the part did not reach S3; callers test isEmpty to tell success
        // from failure.
        return sent.isOk() ? etag : QString();
    }

    // The document of an upload answer as the service now holds it.
    webservice::Document created(const CurlSession::Response &answer)
    {
        // Reads the new document's id from the completion answer and fetches it from the service's
        // control view, so tests check what was stored and not just what was echoed.
        return peers.control().document(
            peers.roomId(),
            text(answer.body, QStringLiteral("upload/successfully_created/document/id"))
                .toStdString());
    }

    std::string revisionUrl(const std::string &documentId)
    {
        // The guard keeps the server model locked until the revision URL is built and returned.
        const auto guard = peers.server().model().lock();
        return peers.server().context().xml().revisionUrl(
            peers.control().document(peers.roomId(), documentId).current());
    }

    ContentPeers peers;
    // A reference into the running service's fault switches, so setting a field changes how later
    // requests are answered. It is declared after peers, so peers is constructed first.
    ContentFaults &faults = peers.content().faults();
};
} // namespace

TEST_F(ContentRoutesTest, DownloadsReturnTheContentThroughBothKindsOfRedirection)
{
    // 700000 bytes is larger than a small single buffer, so the download is checked over many
    // reads.
    const QByteArray content = pattern(700000);
    const auto document = peers.content().seedDocument(peers.roomId(), "", "a.bin", content);
    ASSERT_TRUE(document.has_value());
    CurlSession::Request ask;
    ask.url = QByteArray::fromStdString(revisionUrl(*document));
    ask.headers = peers.sessionHeaders();

    // The same revision URL is fetched twice: first with a plain https redirect, then with a
    // pseudo-URL redirect whose scheme starts with cova+https.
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
    const auto document = peers.content().seedDocument(peers.roomId(), "", "b.txt", "bytes");
    ASSERT_TRUE(document.has_value());
    faults.pseudoDownloads = true;
    CurlSession::Request ask;
    ask.url = QByteArray::fromStdString(revisionUrl(*document));
    ask.headers = peers.sessionHeaders();
    const CurlSession::Response redirect = peers.curl().execute(ask);
    // A pseudo URL carries the method, headers and body to replay; here it must describe a POST.
    const CurlSession::Request described = CurlSession::requestForRedirect(redirect.redirectUrl);
    EXPECT_EQ(described.method, "POST");
    EXPECT_EQ(peers.curl().execute(described).body, "bytes");

    // Each altered copy changes one thing the pseudo URL described: the method, the headers, or
    // the body. Each must be refused, and a missing header or a foreign body must give 400.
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
    const auto gone = peers.content().seedDocument(peers.roomId(), "", "c.txt", "c");
    const auto live = peers.content().seedDocument(peers.roomId(), "", "d.txt", "d");
    ASSERT_TRUE(gone && live);
    // The URL is taken before the deletion, because revisionUrl looks the document up and would no
    // longer find it afterwards.
    const std::string goneUrl = revisionUrl(*gone);
    peers.control().deleteDocument(peers.roomId(), *gone);
    struct Case
    {
        const char *what;
        std::string url;
        bool session;
        long status;
    };
    // The cases cover a deleted document, an id the service never issued, a missing session, and a
    // live document as the control that redirects with 302.
    for (const Case &c :
         {Case{"deleted", goneUrl, true, 404},
          Case{"unknown",
               peers.url("/corvane/api/document_revisions/999999/download").toStdString(), true,
               404},
          Case{"no session", revisionUrl(*live), false, 401},
          Case{"live", revisionUrl(*live), true, 302}}) {
        CurlSession::Request ask;
        ask.url = QByteArray::fromStdString(c.url);
        if (c.session) {
            ask.headers = peers.sessionHeaders();
        }
        EXPECT_EQ(peers.curl().execute(ask).status, c.status) << c.what;
    }
}

TEST_F(ContentRoutesTest, SingleShotUploadsEndAsDocumentsWithTheirSha1)
{
    // Uploads once straight into the room and once into the folder, then checks that the new
    // document's parent matches the base used.
    for (const QByteArray &base : {peers.roomBase(), peers.folderBase()}) {
        // Trimming by base.size() gives each pass a different length, namely 5242880 minus the
        // length of the base path, so the two uploads cannot be mistaken for each other.
        const QByteArray content = pattern(5242880).mid(base.size());
        const CurlSession::Response done =
            uploadSingle(base, QStringLiteral("report é.pdf"), content);
        ASSERT_EQ(done.status, 200) << done.body.toStdString();
        const QString prefix = QStringLiteral("upload/successfully_created/document/");
        EXPECT_EQ(text(done.body, prefix + "current_document_revision/filename"),
                  QStringLiteral("report é.pdf"));
        EXPECT_EQ(text(done.body, prefix + "current_document_revision/checksum"), sha1Hex(content));
        const webservice::Document stored = created(done);
        EXPECT_EQ(QString::fromStdString(stored.current().checksum), sha1Hex(content));
        EXPECT_EQ(stored.current().size, content.size());
        EXPECT_EQ(stored.parentId, base == peers.roomBase() ? peers.roomId() : peers.folderId());
        // The bytes stored under the revision's contentKey must equal the uploaded content
        // exactly, not just match in size and checksum.
        EXPECT_TRUE(peers.content().s3().object(
                        QString::fromStdString(stored.current().contentKey)) == content);
    }
}

TEST_F(ContentRoutesTest, PolicyRequestRefusals)
{
    const QByteArray base = peers.roomBase();
    const CurlSession::Response first = uploadSingle(base, QStringLiteral("v1.txt"), "one");
    const webservice::Document document = created(first);
    const qint64 head = document.current().id;
    // Passing the first revision's id as previous revision adds a second revision to the same
    // document; the count of 2 checks that it was not created as a new document.
    const CurlSession::Response second = uploadSingle(base, QStringLiteral("v1.txt"), "two", head);
    EXPECT_EQ(second.status, 200) << second.body.toStdString();
    EXPECT_EQ(peers.control().document(peers.roomId(), document.id).revisions.size(), 2u);
    // Set after the two uploads, so the quota only affects the requests that follow; the 991-byte
    // case below must exceed it and the 1-byte requests must not.
    peers.control().setQuota(peers.userId(), 10, 1000);

    struct Case
    {
        const char *what;
        QByteArray path;
        long status;
        QString code;
    };
    // %5B%5D is the URL encoding of "[]", so each path spells the same files[][filename] and
    // files[][size] fields that uploadSingle sends.
    const QByteArray newPolicy = base + "/uploads/new?files%5B%5D%5Bfilename%5D=";
    for (const Case &c : {
             // The name a%5Cb decodes to a backslash inside the filename.
             Case{"bad name", newPolicy + "a%5Cb&files%5B%5D%5Bsize%5D=1", 422,
                  QStringLiteral("InvalidName")},
             Case{"over quota", newPolicy + "a&files%5B%5D%5Bsize%5D=991", 422,
                  QStringLiteral("QuotaExceeded")},
             Case{"stale revision",
                  newPolicy + "v1.txt&files%5B%5D%5Bprevious_revision_id%5D=" +
                      QByteArray::number(head) + "&files%5B%5D%5Bsize%5D=1",
                  422, QStringLiteral("ConflictingRevision")},
             Case{"name taken", newPolicy + "v1.txt&files%5B%5D%5Bsize%5D=1", 422,
                  QStringLiteral("ConflictingRevision")},
             Case{"unknown room",
                  "/corvane/api/rooms/424242/uploads/new?files%5B%5D%5Bfilename%5D=a&"
                  "files%5B%5D%5Bsize%5D=1",
                  404, QString()},
         }) {
        const CurlSession::Response answer = get(c.path);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // For the unknown room no error code is expected, so the path must read as empty.
        EXPECT_EQ(text(answer.body, QStringLiteral("hash/first/errors/error/code")), c.code)
            << c.what;
    }
    // After all the refusals, a one-byte upload under a fresh name still goes through, showing
    // that the refused requests left no blocking state behind.
    EXPECT_EQ(uploadSingle(base, QStringLiteral("a"), "a").status, 200);
}

TEST_F(ContentRoutesTest, CompletionRefusesWhatS3DoesNotHold)
{
    const QByteArray base = peers.roomBase();
    // A policy is handed out, but nothing is ever sent to S3 under its key.
    const CurlSession::Response policy =
        get(base + "/uploads/new?files%5B%5D%5Bfilename%5D=x&files%5B%5D%5Bsize%5D=3");
    const QByteArray uuid = text(policy.body, QStringLiteral("hash/first/uuid")).toUtf8();
    const QList<CurlSession::FormPart> nothingSent{
        {"files[][filename]", "x", {}}, {"files[][size]", "3", {}}, {"files[][uuid]", uuid, {}}};
    const QList<CurlSession::FormPart> unknownUuid{
        {"files[][filename]", "x", {}}, {"files[][size]", "3", {}}, {"files[][uuid]", "nope", {}}};
    // Completion is refused with 422 both for a real uuid whose object S3 lacks and for a uuid
    // never issued, and either way no document may appear in the room.
    for (const auto &form : {nothingSent, unknownUuid}) {
        const CurlSession::Response answer = post(base + "/uploads", form);
        EXPECT_EQ(answer.status, 422);
        EXPECT_FALSE(
            text(answer.body, QStringLiteral("upload/failed/document_revision/errors/code"))
                .isEmpty());
    }
    const auto guard = peers.server().model().lock();
    EXPECT_TRUE(peers.server().model().room(peers.roomId())->tree.documents().empty());
}

TEST_F(ContentRoutesTest, MultipartUploadWithARequeriedPartEndsAsADocument)
{
    // Two full parts plus 1000 bytes, so the service must split the file into three parts, the
    // last holding only the remainder.
    const QByteArray content = pattern(2 * UploadRoutes::partSize + 1000);
    const QByteArray base = peers.folderBase();
    const CurlSession::Response create =
        post(base + "/multipart_uploads", {{"check_for_conflicts", "true", {}},
                                           {"file[filename]", "big.iso", {}},
                                           {"file[size]", QByteArray::number(content.size()), {}}});
    ASSERT_EQ(create.status, 200) << create.body.toStdString();
    const QString id = text(create.body, QStringLiteral("multipart_upload/id"));
    ASSERT_EQ(text(create.body, QStringLiteral("multipart_upload/parts/count")),
              QStringLiteral("3"));
    const qint64 size =
        text(create.body, QStringLiteral("multipart_upload/parts/size")).toLongLong();

    QList<CurlSession::FormPart> etags;
    for (int number = 1; number <= 3; ++number) {
        // mid cuts the last slice short at the end of the content, so part 3 carries only the
        // remaining bytes.
        const QByteArray slice = content.mid((number - 1) * size, size);
        // With missingParts set to 1, the first send of part 2 must fail with no ETag. The
        // unconditional sendPart below then asks for part 2 again, and that second attempt must
        // succeed.
        if (number == 2) {
            faults.missingParts = 1;
            VStatus failed;
            EXPECT_TRUE(sendPart(base, id, number, slice, &failed).isEmpty());
            EXPECT_EQ(failed.code(), 9);
        }
        const QString etag = sendPart(base, id, number, slice);
        ASSERT_FALSE(etag.isEmpty()) << number;
        // Completion takes one parts[n] field per part, holding the ETag S3 returned for that part
        // number.
        etags.append({"parts[" + QByteArray::number(number) + "]", etag.toUtf8(), {}});
    }
    const CurlSession::Response done =
        post(base + "/multipart_uploads/" + id.toLatin1() + "/complete", etags);
    ASSERT_EQ(done.status, 200) << done.body.toStdString();
    const webservice::Document stored = created(done);
    EXPECT_EQ(QString::fromStdString(stored.current().checksum), sha1Hex(content));
    EXPECT_EQ(stored.current().size, content.size());
    EXPECT_EQ(stored.parentId, peers.folderId());
    EXPECT_TRUE(peers.content().s3().object(QString::fromStdString(stored.current().contentKey)) ==
                content);
}

TEST_F(ContentRoutesTest, MultipartCompletionNeedsEveryPartHandedOut)
{
    const QByteArray base = peers.roomBase();
    // partSize + 1 bytes needs two parts, but only part 1 is ever requested and sent.
    const CurlSession::Response create =
        post(base + "/multipart_uploads",
             {{"file[filename]", "big.bin", {}},
              {"file[size]", QByteArray::number(UploadRoutes::partSize + 1), {}}});
    const QByteArray id = text(create.body, QStringLiteral("multipart_upload/id")).toLatin1();
    const QString etag =
        sendPart(base, QString::fromLatin1(id), 1, pattern(UploadRoutes::partSize));
    ASSERT_FALSE(etag.isEmpty());

    struct Case
    {
        const char *what;
        QList<CurlSession::FormPart> parts;
    };
    // Each completion form is wrong in a different way: it names a part that was never handed out,
    // it leaves part 2 out, or it carries a field that is not a part. Every one must give
    // InvalidPart.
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
    // The refused completions must not have taken the S3 peer down.
    EXPECT_TRUE(peers.s3Alive());
    // Part 3 is beyond this upload's part count and upload 999 does not exist, so both part
    // requests give 404.
    EXPECT_EQ(get(base + "/multipart_uploads/" + id + "/parts/3").status, 404);
    EXPECT_EQ(get(base + "/multipart_uploads/999/parts/1").status, 404);
    // The lock guards the model read; no document may exist after the refused completions.
    const auto guard = peers.server().model().lock();
    EXPECT_TRUE(peers.server().model().room(peers.roomId())->tree.documents().empty());
}

TEST_F(ContentRoutesTest, FacebookPageEndsOnTheServiceUrlWithTheToken)
{
    const CurlSession::Response page = get("/corvane/api/fb_connect", false);
    ASSERT_EQ(page.status, 200);
    // The token is percent-encoded in the redirect target; below, decoding it must give back a
    // space and a slash.
    const QByteArray expected =
        "https://" + peers.authority() + "/corvane/api/fb_connect/done?auth_token=fb%20token%2F1";
    // The page redirects through a meta refresh with a one-second delay to the service's own done
    // URL.
    EXPECT_TRUE(page.body.contains("content=\"1;url=" + expected + "\""))
        << page.body.toStdString();
    EXPECT_TRUE(page.body.contains("Ada Lovelace"));
    const QUrl target(QString::fromLatin1(expected));
    EXPECT_EQ(QUrlQuery(target).queryItemValue(QStringLiteral("auth_token"), QUrl::FullyDecoded),
              QStringLiteral("fb token/1"));
    CurlSession::Request follow;
    follow.url = expected;
    // Following the target needs no session headers.
    EXPECT_EQ(peers.curl().execute(follow).status, 200);
}
