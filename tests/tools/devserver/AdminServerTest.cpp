#include "tools/devserver/AdminServer.h"

#include "tests/tools/CurlSession.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <gtest/gtest.h>

namespace {
// The admin port over the double (plain http, no s3rver behind it).
class AdminServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(admin.start(authority.certPath(), authority.keyPath(), 0));
    }

    CurlSession::Response post(const QByteArray &pathAndQuery) const
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = "https://127.0.0.1:" + QByteArray::number(admin.port()) + pathAndQuery;
        request.headers = {{"Authorization", "Bearer token"}};
        return CurlSession(authority.caBundlePath()).execute(request);
    }

    static webservice::WebServiceConfig plainHttp()
    {
        webservice::WebServiceConfig config;
        config.https = false;
        return config;
    }

    const TestCertificateAuthority &authority = TestCertificateAuthority::applicationAuthority();
    webservice::WebServiceServer service{plainHttp()};
    ContentService content{service, S3Endpoint()};
    webservice::WebServiceControl control{service};
    AdminServer admin{service, control, content, "token"};
};
} // namespace

TEST_F(AdminServerTest, APortHeldByAnotherAdminServerIsRefused)
{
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
    for (const Case &c : {Case{"route=no.such.route&status=500", "unknown"},
                          Case{"route=rooms.list", "\"status\" is missing"},
                          Case{"route=rooms.list&status=5x", "\"status\" is missing"},
                          Case{"route=rooms.list&status=503&times=many", "\"times\""}}) {
        const CurlSession::Response answer = post("/faults/add?" + c.query);
        EXPECT_EQ(answer.status, 422) << c.query.toStdString();
        EXPECT_TRUE(answer.body.contains(c.said)) << answer.body.toStdString();
    }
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
    control.addDocument(room, folder, "plan.md", "first");
    const CurlSession::Response answer =
        post(QByteArray::fromStdString("/documents/add?room=" + room + "&folder=" + folder) +
             "&name=plan.md");
    EXPECT_EQ(answer.status, 422);
    EXPECT_TRUE(answer.body.contains("already")) << answer.body.toStdString();
    const auto guard = service.model().lock();
    EXPECT_EQ(service.model()
                  .room(room)
                  ->tree.childDocuments(folder, webservice::ParentType::Folder)
                  .size(),
              1u);
}
