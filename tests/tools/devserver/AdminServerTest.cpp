/*
 * Tests the admin port, which changes the web-service double from outside over https with a bearer
 * token, while the double itself answers plain http. Each test gets a fresh fixture: the double, a
 * content service, a control object and an admin server on a port chosen at start. SetUp starts
 * the double before the admin server. Tests seed the model through the control object and post
 * admin routes with the query in the URL. They then check either the 422 refusal sentence or the
 * model, read under its lock.
 */
#include "tools/devserver/AdminServer.h"

#include "tests/tools/CurlSession.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {
// The admin port over the double (plain http, no s3rver behind it).
class AdminServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test authority signs the admin server's certificate; without it no https request
        // here could be verified, so SetUp stops the test.
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        ASSERT_TRUE(service.start());
        // Port 0 lets the admin server take any free port; admin.port() then gives the chosen one
        // to post() and to the second-server test.
        ASSERT_TRUE(admin.start(authority.certPath(), authority.keyPath(), 0));
    }

    // Every admin call here is a POST with its query in the URL and no body. It carries the
    // fixture's token and is verified against the authority's CA bundle.
    CurlSession::Response post(const QByteArray &pathAndQuery) const
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = "https://127.0.0.1:" + QByteArray::number(admin.port()) + pathAndQuery;
        request.headers = {{"Authorization", "Bearer token"}};
        return CurlSession(authority.caBundlePath()).execute(request);
    }

    // The double answers plain http, so the direct service requests in InjectsRefusalsAndDrops
    // need no CA bundle.
    static webservice::WebServiceConfig plainHttp()
    {
        webservice::WebServiceConfig config;
        config.https = false;
        return config;
    }

    // Members are built in declaration order, so the service exists before the content service,
    // control and admin server that take it by reference. Reordering these lines would hand them
    // an unbuilt object.
    const TestCertificateAuthority &authority = TestCertificateAuthority::applicationAuthority();
    webservice::WebServiceServer service{plainHttp()};
    ContentService content{service, S3Endpoint()};
    webservice::WebServiceControl control{service};
    AdminServer admin{service, control, content, "token"};
};
} // namespace

TEST_F(AdminServerTest, APortHeldByAnotherAdminServerIsRefused)
{
    // A second admin server on the same service but with another token must fail to start on the
    // port the fixture's server already holds.
    AdminServer second(service, control, content, "other");
    EXPECT_FALSE(second.start(authority.certPath(), authority.keyPath(), admin.port()));
}

TEST_F(AdminServerTest, FaultsNameWhatIsMissingOrUnknown)
{
    struct Case
    {
        QByteArray query;
        QByteArray said;
    };
    // Each case must be refused with 422, and the body must contain its fragment. The cases are an
    // unknown route, a missing status, a status that is not a number ("5x" reads as missing) and a
    // times count that is not a number.
    for (const Case &c : {Case{"route=no.such.route&status=500", "unknown"},
                          Case{"route=rooms.list", "\"status\" is missing"},
                          Case{"route=rooms.list&status=5x", "\"status\" is missing"},
                          Case{"route=rooms.list&status=503&times=many", "\"times\""}}) {
        const CurlSession::Response answer = post("/faults/add?" + c.query);
        EXPECT_EQ(answer.status, 422) << c.query.toStdString();
        EXPECT_TRUE(answer.body.contains(c.said)) << answer.body.toStdString();
    }
    // After the refusals a well-formed entry is accepted, which shows the refusals came from the
    // queries and not from the route itself.
    const CurlSession::Response accepted = post("/faults/add?route=rooms.list&status=503");
    EXPECT_EQ(accepted.status, 200) << accepted.body.toStdString();
}

TEST_F(AdminServerTest, AddingADocumentKeepsNamesUniqueInAFolder)
{
    webservice::Account account;
    account.email = "ada@example.com";
    const int user = control.addAccount(account);
    const std::string room = control.addRoom(user, "Files");
    const std::string folder = control.addFolder(room, "Inbox");
    // plan.md already lies in Inbox, so adding a second plan.md to the same folder is refused.
    control.addDocument(room, folder, "plan.md", "first");
    const CurlSession::Response answer =
        post(QByteArray::fromStdString("/documents/add?room=" + room + "&folder=" + folder) +
             "&name=plan.md");
    EXPECT_EQ(answer.status, 422);
    EXPECT_TRUE(answer.body.contains("already")) << answer.body.toStdString();
    // The model is read under its lock, held by the guard until the test ends; Inbox must still
    // hold only the first document.
    const auto guard = service.model().lock();
    EXPECT_EQ(service.model()
                  .room(room)
                  ->tree.childDocuments(folder, webservice::ParentType::Folder)
                  .size(),
              1u);
}

TEST_F(AdminServerTest, ChangesRoomsFoldersAndQuotaAsAnotherDeviceWould)
{
    webservice::Account account;
    account.email = "ada@example.com";
    const int user = control.addAccount(account);
    const QByteArray userId = QByteArray::number(user);
    const std::string room = control.addRoom(user, "Files");
    const std::string folder = control.addFolder(room, "Inbox");
    // The document goes to the room's top level (empty folder id), so its later move into Inbox
    // can be seen.
    const std::string document = control.addDocument(room, "", "plan.md", "first");
    const QByteArray r = QByteArray::fromStdString(room);
    const QByteArray f = QByteArray::fromStdString(folder);
    const QByteArray d = QByteArray::fromStdString(document);

    const CurlSession::Response added = post("/rooms/add?user=" + userId + "&name=Second");
    ASSERT_EQ(added.status, 200) << added.body.toStdString();
    // The rooms/add answer body is the new room's id; surrounding whitespace is trimmed off.
    const std::string second = added.body.trimmed().toStdString();
    const QByteArray s = QByteArray::fromStdString(second);
    // The order matters. The document moves into Inbox before Inbox moves to the second room, so
    // the document is expected to follow its folder. The folder flags are then set in the second
    // room, where the folder now is.
    for (const QByteArray &change :
         {"/rooms/rename?room=" + s + "&name=Renamed",
          "/documents/move?room=" + r + "&document=" + d + "&to_folder=" + f,
          "/folders/move?room=" + r + "&folder=" + f + "&to_room=" + s,
          "/rooms/flags?room=" + r + "&readonly=1&service_syncing=1&overquota=1&subfolders=0",
          "/folders/flags?room=" + s + "&folder=" + f + "&readonly=1&overquota=1&selected=0",
          "/accounts/quota?user=" + userId + "&used=5&allowed=10000000000"}) {
        const CurlSession::Response answer = post(change);
        EXPECT_EQ(answer.status, 200) << change.toStdString() << ": " << answer.body.toStdString();
    }

    webservice::ServiceModel &model = service.model();
    const auto guard = model.lock();
    const webservice::Room *renamed = model.room(second);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->name, "Renamed");
    const webservice::Folder *moved = renamed->tree.folder(folder);
    ASSERT_NE(moved, nullptr) << "the folder went to the other room";
    EXPECT_TRUE(moved->readonly);
    EXPECT_TRUE(moved->remotelyOverquota);
    EXPECT_FALSE(moved->selected);
    ASSERT_NE(renamed->tree.document(document), nullptr) << "the document went with its folder";
    EXPECT_EQ(renamed->tree.document(document)->parentId, folder);
    const webservice::Room *first = model.room(room);
    EXPECT_TRUE(first->readonly);
    EXPECT_TRUE(first->externalServiceSynchronizing);
    EXPECT_TRUE(first->remotelyOverquota);
    EXPECT_FALSE(first->supportsSubfolders);
    // 10000000000 is above what 32 bits hold, so this check also covers the width of the stored
    // quota.
    EXPECT_EQ(model.account(user)->quotaAllowed, 10000000000);
    EXPECT_EQ(model.account(user)->quotaUsed, 5);
}

TEST_F(AdminServerTest, RefusesImpossibleChangesWithASentence)
{
    webservice::Account account;
    account.email = "ada@example.com";
    const int user = control.addAccount(account);
    const QByteArray room = QByteArray::fromStdString(control.addRoom(user, "Files"));
    struct Case
    {
        QByteArray path;
        QByteArray said;
    };
    // The refused cases are an account that does not exist, a flag value other than 1 or 0, an
    // unknown room id, a quota without allowed, a refusal without its code and an unknown kind.
    for (const Case &c :
         {Case{"/rooms/add?user=999&name=X", "no account"},
          Case{"/rooms/flags?room=" + room + "&readonly=yes", "\"readonly\" is 1 or 0"},
          Case{"/rooms/remove?room=31337", "no room"},
          Case{"/accounts/quota?user=1&used=5", "\"allowed\""},
          Case{"/faults/add?route=services.list&kind=refusal", "\"code\""},
          Case{"/faults/add?route=services.list&kind=sometimes", "unknown"}}) {
        const CurlSession::Response answer = post(c.path);
        EXPECT_EQ(answer.status, 422) << c.path.toStdString();
        EXPECT_TRUE(answer.body.contains(c.said)) << answer.body.toStdString();
    }
    // Removing the real room succeeds, and afterwards the model no longer finds it.
    EXPECT_EQ(post("/rooms/remove?room=" + room).status, 200);
    const auto guard = service.model().lock();
    EXPECT_EQ(service.model().room(room.toStdString()), nullptr);
}

TEST_F(AdminServerTest, InjectsRefusalsAndDrops)
{
    // Requests go straight to the double's plain http port, not through the admin port, so they
    // meet the injected behaviour as a client would.
    const QByteArray services =
        "http://127.0.0.1:" + QByteArray::number(service.port()) + "/corvane/api/services";
    CurlSession::Request request;
    request.url = services;
    // An empty CA bundle path, since the http URL needs none.
    const CurlSession session{QString()};

    // A refusal on services.list makes the double answer 422 with the given code in the body.
    EXPECT_EQ(post("/faults/add?route=services.list&kind=refusal&code=Unavailable").status, 200);
    const CurlSession::Response refused = session.execute(request);
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(refused.body.contains("Unavailable")) << refused.body.toStdString();

    // Each entry added here lasts for one request. The drop cuts the answer, so curl reports a
    // transport error instead of a status. The request after it is answered normally with 200.
    EXPECT_EQ(post("/faults/add?route=services.list&kind=drop").status, 200);
    EXPECT_NE(session.execute(request).curlCode, 0) << "the answer is cut";
    EXPECT_EQ(session.execute(request).status, 200) << "one request only";
}

// A refusal names the query item that is missing or that names nothing.
TEST_F(AdminServerTest, RefusalsNameTheMissingOrUnknownParameter)
{
    webservice::Account account;
    account.email = "ada@example.com";
    const int user = control.addAccount(account);
    // The room is made with the service "files" named. The cases need only its id, a folder and a
    // top-level document.
    const QByteArray room = QByteArray::fromStdString(control.addRoom(user, "Files", "files"));
    const QByteArray folder =
        QByteArray::fromStdString(control.addFolder(room.toStdString(), "In"));
    const QByteArray document =
        QByteArray::fromStdString(control.addDocument(room.toStdString(), "", "a.txt", "a"));
    struct Case
    {
        QByteArray path;
        QByteArray said;
    };
    // Each path either lacks one parameter or gives one that names nothing. The refusal must quote
    // the parameter's name in the exact sentence, which tells "is missing" apart from "names no
    // ...".
    for (const Case &c : {
             Case{"/documents/add?name=a.txt", "the parameter \"room\" is missing"},
             Case{"/documents/add?room=nope&name=b.txt", "the parameter \"room\" names no room"},
             Case{"/documents/add?room=" + room, "the parameter \"name\" is missing"},
             Case{"/documents/add?room=" + room + "&folder=nope&name=b.txt",
                  "the parameter \"folder\" names no folder"},
             Case{"/documents/modify?room=" + room + "&document=nope",
                  "the parameter \"document\" names no document"},
             Case{"/documents/rename?room=" + room + "&document=" + document,
                  "the parameter \"name\" is missing"},
             Case{"/documents/move?room=" + room + "&document=" + document + "&to_room=nope",
                  "the parameter \"to_room\" names no room"},
             Case{"/folders/add?room=" + room + "&name=x&parent=nope",
                  "the parameter \"parent\" names no folder"},
             Case{"/folders/delete?room=" + room, "the parameter \"folder\" is missing"},
             Case{"/folders/move?room=" + room + "&folder=" + folder + "&to_folder=nope",
                  "the parameter \"to_folder\" names no folder"},
             Case{"/rooms/rename?room=" + room, "the parameter \"name\" is missing"},
             Case{"/rooms/add?name=X", "the parameter \"user\" is missing"},
             Case{"/accounts/quota?user=7&used=1&allowed=2",
                  "the parameter \"user\" names no account"},
             Case{"/faults/add?status=500", "the parameter \"route\" is missing"},
             Case{"/releases/add", "the parameter \"version\" is missing"},
             Case{"/releases/add?version=next", "the parameter \"version\" is a version"},
         }) {
        const CurlSession::Response answer = post(c.path);
        EXPECT_EQ(answer.status, 422) << c.path.toStdString();
        EXPECT_TRUE(answer.body.contains(c.said))
            << c.path.toStdString() << ": " << answer.body.toStdString();
    }
}

// curl -X POST without -d sends no body at all: the answer says to give one.
TEST_F(AdminServerTest, APostWithoutABodyIsToldToGiveOne)
{
    // The curl program itself is run, so the request is exactly what a person typing this command
    // sends: a POST with no body.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--cacert"), authority.caBundlePath(),
                QStringLiteral("-H"), QStringLiteral("Authorization: Bearer token"),
                QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-w"),
                QStringLiteral("\n%{http_code}"),
                QStringLiteral("https://127.0.0.1:%1/faults/clear").arg(admin.port())});
    // Curl gets up to a minute to finish.
    ASSERT_TRUE(curl.waitForFinished(60000));
    const QByteArray output = curl.readAllStandardOutput();
    // The -w format puts a newline and the status code after the body, so the output must end in
    // 411 (Length Required) and also carry the hint.
    EXPECT_TRUE(output.endsWith("\n411")) << output.toStdString();
    EXPECT_TRUE(output.contains("a POST needs a body, even an empty one (curl -d '')"))
        << output.toStdString();
}

TEST_F(AdminServerTest, RoomsGetTheFilesServiceUnlessOneIsNamed)
{
    webservice::Account account;
    account.email = "ada@example.com";
    const QByteArray user = QByteArray::number(control.addAccount(account));
    const CurlSession::Response plain = post("/rooms/add?user=" + user + "&name=Plain");
    const CurlSession::Response notes =
        post("/rooms/add?user=" + user + "&name=Notes&service=notes");
    // service= with an empty value is kept as an empty service. Only a room whose service
    // parameter is absent gets files.
    const CurlSession::Response none = post("/rooms/add?user=" + user + "&name=None&service=");
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(notes.status, 200);
    ASSERT_EQ(none.status, 200);
    const auto guard = service.model().lock();
    EXPECT_EQ(service.model().room(plain.body.trimmed().toStdString())->service, "files");
    EXPECT_EQ(service.model().room(notes.body.trimmed().toStdString())->service, "notes");
    EXPECT_EQ(service.model().room(none.body.trimmed().toStdString())->service, "");
}

TEST_F(AdminServerTest, AReleaseAddedIsInTheUpdateFeed)
{
    CurlSession::Request request;
    request.method = "POST";
    request.url =
        "https://127.0.0.1:" + QByteArray::number(admin.port()) + "/releases/add?version=9.0.0";
    request.headers = {{"Authorization", "Bearer token"}};
    // The request body is the installer itself, while the version comes from the query.
    request.body = "#!/bin/sh\n";
    const CurlSession::Response added = CurlSession(authority.caBundlePath()).execute(request);
    ASSERT_EQ(added.status, 200) << added.body.toStdString();
    // The feed is read straight from the content service. The base URL passed is arbitrary, since
    // only the version's presence is checked.
    const QByteArray feed = content.releases().feedXml(QStringLiteral("https://service"));
    EXPECT_TRUE(feed.contains("9.0.0")) << feed.toStdString();
    // The installer is stored under a name built from the version, with its bytes unchanged.
    EXPECT_EQ(content.releases().installer(QStringLiteral("corvane-9.0.0.sh")),
              QByteArray("#!/bin/sh\n"));
}
