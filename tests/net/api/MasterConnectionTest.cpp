#include "net/api/MasterConnection.h"

#include "tests/net/WebApiFixture.h"

#include <QLocale>
#include <gtest/gtest.h>

// The account-level client's own code tables and session reading, with
// answers scripted on an HTTPS server.

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

const QByteArray SessionBody =
    "<session><ssl>true</ssl><user><id>1234</id><firstname>Ada</firstname>"
    "<lastname>Lovelace</lastname></user></session>";

Reply withCookie(int status, const QByteArray &body)
{
    return xmlReply(status, body, {{"Set-Cookie", "_session=s3cr3t; path=/; HttpOnly"}});
}

class MasterConnectionTest : public ::testing::Test
{
protected:
    explicit MasterConnectionTest(const QVariantMap &settings = QVariantMap())
        : peer(settings)
        , client(&peer.paths, peer.logger.get(), peer.conf.get())
    {}

    WebApiFixture peer;
    MasterConnection client;
};

TEST_F(MasterConnectionTest, SignInKeepsTheSession)
{
    // With the transfer trace on, the log quotes the exchange: it must name
    // neither the password nor the session cookie.
    peer.logger->setLevel(0);
    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      withCookie(200, SessionBody));
    ASSERT_TRUE(client.login(QStringLiteral("ada@example.com"), QStringLiteral("hunter2")).isOk());
    EXPECT_TRUE(client.credential().contains(QStringLiteral("_session\ts3cr3t")));
    EXPECT_EQ(client.userId(), 1234);
    EXPECT_TRUE(client.isSsl());
    EXPECT_EQ(client.displayName(), QStringLiteral("Ada Lovelace"));
    const Request request = peer.server.lastRequest();
    EXPECT_EQ(formPart(request, "user[email]"), QByteArray("ada@example.com"));
    EXPECT_EQ(formPart(request, "user[password]"), QByteArray("hunter2"));
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_FALSE(request.hasHeader("X-UserID"));
    EXPECT_TRUE(peer.logContains(QStringLiteral("/corvane/api/sessions")));
    EXPECT_FALSE(peer.logContains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(peer.logContains(QStringLiteral("hunter2")));
}

TEST_F(MasterConnectionTest, SignInVariantsSendTheirOwnField)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      withCookie(200, SessionBody));
    ASSERT_TRUE(client.loginWithAuthKey(QStringLiteral("fb-token")).isOk());
    Request request = peer.server.lastRequest();
    EXPECT_EQ(request.parts.size(), 1);
    EXPECT_EQ(formPart(request, "auth_key"), QByteArray("fb-token"));
    ASSERT_TRUE(client.loginWithKey(QStringLiteral("admin-key")).isOk());
    request = peer.server.lastRequest();
    EXPECT_EQ(request.parts.size(), 1);
    EXPECT_EQ(formPart(request, "key"), QByteArray("admin-key"));
}

TEST_F(MasterConnectionTest, SignInAnswersMapToStatuses)
{
    const struct
    {
        Reply reply;
        int status;
        const char *logLine; // empty: nothing logged
    } cases[] = {
        {xmlReply(403, ""), 19, ""},
        {xmlReply(442, "<error>bad client version</error>"), 20,
         "MasterConnection::doLogin error: unsupported version"},
        {xmlReply(442, "<error>other</error>"), 3, "MasterConnection::doLogin error: not accepted"},
        {xmlReply(442, "<failure>bad client version</failure>"), 3, "not accepted"},
        {withCookie(200, "not xml"), 3, "MasterConnection::doLogin error: bad xml"},
        {xmlReply(201, SessionBody), 3, "not accepted"},
        {xmlReply(500, ""), 3, "not accepted"},
    };
    for (const auto &c : cases) {
        peer.server.route("POST", QStringLiteral("/corvane/api/sessions"), c.reply);
        EXPECT_EQ(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).code(), c.status)
            << c.reply.status << " " << c.reply.body.constData();
        if (*c.logLine) {
            EXPECT_TRUE(peer.logContains(QString::fromUtf8(c.logLine))) << c.logLine;
        }
        EXPECT_EQ(client.userId(), 0);
        EXPECT_TRUE(client.credential().isEmpty());
    }
}

TEST_F(MasterConnectionTest, SignInWithoutCookieFailsButKeepsTheAnswersValues)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      xmlReply(200, "<s><user><id>x12</id><firstname>A</firstname><lastname>B"
                                    "</lastname></user></s>"));
    EXPECT_EQ(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).code(), 3);
    EXPECT_EQ(client.userId(), 0);
    EXPECT_EQ(client.displayName(), QStringLiteral("A B"));

    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      xmlReply(200, "<s><user><id>77</id></user></s>"));
    EXPECT_EQ(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).code(), 3);
    EXPECT_EQ(client.userId(), 77);
}

TEST_F(MasterConnectionTest, AnHttpsSessionStaysHttpsWhateverTheAnswerSays)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      withCookie(200, "<s><ssl>false</ssl><user><id>5</id></user></s>"));
    ASSERT_TRUE(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).isOk());
    EXPECT_TRUE(client.isSsl());
}

TEST_F(MasterConnectionTest, SignUpSendsTheFormAndMapsRefusals)
{
    RegisterOptions options;
    options.firstName = QStringLiteral("Grace");
    options.lastName = QStringLiteral("Hopper");
    options.email = QStringLiteral("grace@example.com");
    options.password = QStringLiteral("pw");
    options.emailOptin = true;
    options.countryCode = QStringLiteral("US");
    peer.server.route("POST", QStringLiteral("/corvane/api/accounts"),
                      withCookie(200, "<account><ssl>true</ssl><user><id>99</id><firstname>X"
                                      "</firstname></user></account>"));
    ASSERT_TRUE(client.register_(options).isOk());
    const Request request = peer.server.lastRequest();
    EXPECT_EQ(formPart(request, "user[email]"), QByteArray("grace@example.com"));
    EXPECT_EQ(formPart(request, "user[password]"), QByteArray("pw"));
    EXPECT_EQ(formPart(request, "user[firstname]"), QByteArray("Grace"));
    EXPECT_EQ(formPart(request, "user[lastname]"), QByteArray("Hopper"));
    EXPECT_EQ(formPart(request, "user[opt_in]"), QByteArray("true"));
    EXPECT_EQ(formPart(request, "user[country_code]"), QByteArray("US"));
    EXPECT_EQ(formPart(request, "user[locale]"),
              MasterConnection::signUpLocale(QLocale::system().name()).toUtf8());
    EXPECT_EQ(request.part("account[coupon]"), nullptr);
    EXPECT_EQ(client.userId(), 99);
    EXPECT_EQ(client.displayName(), QStringLiteral("Grace Hopper"));

    options.coupon = QStringLiteral("FREE");
    const struct
    {
        int httpCode;
        int status;
    } cases[] = {{403, 23}, {409, 22}, {410, 25}, {412, 26},
                 {422, 24}, {442, 20}, {500, 3},  {201, 3}};
    for (const auto &c : cases) {
        peer.server.route("POST", QStringLiteral("/corvane/api/accounts"),
                          xmlReply(c.httpCode, "<error>whatever</error>"));
        EXPECT_EQ(client.register_(options).code(), c.status) << c.httpCode;
        EXPECT_EQ(formPart(peer.server.lastRequest(), "account[coupon]"), QByteArray("FREE"));
    }
}

TEST(MasterConnectionLocale, SignUpLocaleIsTwoLettersOfTheLocaleName)
{
    const struct
    {
        const char *name;
        const char *locale;
    } cases[] = {{"fr_CA", "fr"}, {"de", "de"},    {"en_US", "en"}, {"C", "en"},
                 {"", "en"},      {"POSIX", "en"}, {"12_AB", "en"}};
    for (const auto &c : cases) {
        EXPECT_EQ(MasterConnection::signUpLocale(QString::fromLatin1(c.name)),
                  QString::fromLatin1(c.locale))
            << c.name;
    }
}

TEST_F(MasterConnectionTest, PasswordReminderNeeds201)
{
    const struct
    {
        int httpCode;
        int status;
    } cases[] = {{201, 0}, {404, 24}, {200, 3}, {500, 3}};
    for (const auto &c : cases) {
        peer.server.route("POST", QStringLiteral("/corvane/api/passwords"),
                          xmlReply(c.httpCode, "reminder body"));
        EXPECT_EQ(client.requestPasswordReminder(QStringLiteral("a@b.c")).code(), c.status)
            << c.httpCode;
        EXPECT_EQ(formPart(peer.server.lastRequest(), "user[email]"), QByteArray("a@b.c"));
    }
    EXPECT_TRUE(peer.logContains(QStringLiteral(
        "MasterConnection::requestPasswordReminder error: protocol error: reminder body")));
    EXPECT_TRUE(peer.logContains(
        QStringLiteral("MasterConnection::requestPasswordReminder error: user not found")));
}

TEST_F(MasterConnectionTest, ServiceListReplacesTheKeptList)
{
    peer.server.route("GET", QStringLiteral("/corvane/api/services"),
                      xmlReply(200, "<services><service><code>a</code></service><service><code>b"
                                    "</code><support/></service></services>"));
    ASSERT_TRUE(client.doListServices().isOk());
    ASSERT_EQ(client.services().size(), 2);
    EXPECT_EQ(client.services()[1]->code, QStringLiteral("b"));
    EXPECT_FALSE(client.services()[1]->uploadTo);

    peer.server.route("GET", QStringLiteral("/corvane/api/services"), xmlReply(200, "<services/>"));
    ASSERT_TRUE(client.doListServices().isOk());
    EXPECT_TRUE(client.services().isEmpty());

    peer.server.route("GET", QStringLiteral("/corvane/api/services"), xmlReply(200, "<bad"));
    EXPECT_EQ(client.doListServices().code(), 3);
    peer.server.route("GET", QStringLiteral("/corvane/api/services"), xmlReply(404, ""));
    EXPECT_EQ(client.doListServices().code(), 3);
}

TEST_F(MasterConnectionTest, WebSiteLinkChecksTheUser)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      withCookie(200, SessionBody));
    ASSERT_TRUE(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).isOk());
    const QByteArray link =
        "<website_authentication><url>https://site.example/go?t=1</url></website_authentication>";
    const struct
    {
        Reply reply;
        int status;
        bool keepsSession;
    } cases[] = {
        {xmlReply(200, link), 0, true},
        {xmlReply(200, link, {{"X-UserID", "1234"}}), 0, true},
        {xmlReply(200, link, {{"X-UserID", "0"}}), 0, true},
        {xmlReply(200, "<website_authentication/>"), 3, true},
        {xmlReply(401, ""), 14, true},
        {xmlReply(500, ""), 3, true},
        {xmlReply(200, link, {{"X-UserID", "999"}}), 14, false},
    };
    for (const auto &c : cases) {
        peer.server.route("POST", QStringLiteral("/corvane/api/website_authentications"), c.reply);
        QUrl url;
        EXPECT_EQ(client.getMainWebUrl(url).code(), c.status) << c.reply.status;
        if (c.status == 0) {
            EXPECT_EQ(url, QUrl(QStringLiteral("https://site.example/go?t=1")));
        }
        EXPECT_EQ(!client.credential().isEmpty(), c.keepsSession) << c.reply.status;
        EXPECT_EQ(client.userId() != 0, c.keepsSession);
    }
    const Request request = peer.server.lastRequest();
    EXPECT_EQ(request.header("X-UserID"), QByteArray("1234"));
    EXPECT_TRUE(request.header("Cookie").contains("_session=s3cr3t"));
}

TEST_F(MasterConnectionTest, AbortStopsCallsUntilCleared)
{
    peer.server.route("POST", QStringLiteral("/corvane/api/sessions"),
                      withCookie(200, SessionBody));
    client.abort();
    EXPECT_EQ(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).code(), VStatus::Aborted);
    EXPECT_EQ(client.requestPasswordReminder(QStringLiteral("a@b.c")).code(), VStatus::Aborted);
    EXPECT_TRUE(peer.logContains(QStringLiteral("MasterConnection::doLogin error: no answer")));
    client.clearAbort();
    EXPECT_TRUE(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).isOk());
}

TEST(MasterConnectionUnreachable, GivesTheTransportStatusAndKeepsNothing)
{
    WebApiFixture peer({{QStringLiteral("debug/master_domain"), QStringLiteral("localhost:1")}});
    MasterConnection client(&peer.paths, peer.logger.get(), peer.conf.get());
    EXPECT_EQ(client.login(QStringLiteral("a@b.c"), QStringLiteral("x")).code(),
              VStatus::NetworkError);
    EXPECT_EQ(client.doListServices().code(), VStatus::NetworkError);
    QUrl url;
    EXPECT_EQ(client.getMainWebUrl(url).code(), VStatus::NetworkError);
    EXPECT_TRUE(client.credential().isEmpty());
}

class PlainHttpAccounts : public MasterConnectionTest
{
protected:
    PlainHttpAccounts()
        : MasterConnectionTest({{QStringLiteral("debug/https_auth"), false}})
    {}
};

TEST_F(PlainHttpAccounts, HttpsAuthOffMakesEveryCallPlain)
{
    for (const char *path : {"api/sessions", "api/accounts", "api/passwords", "api/services",
                             "api/website_authentications"}) {
        const QUrl url = client.makeUrl(QString::fromLatin1(path), true);
        EXPECT_EQ(url.scheme(), QStringLiteral("http"));
        EXPECT_EQ(url.path(), QStringLiteral("/corvane/") + QString::fromLatin1(path));
        EXPECT_EQ(url.authority(), peer.host());
    }
}

TEST(MasterConnectionTls, RefusesAServerTheBundleDoesNotTrust)
{
    TestCertificateAuthority stranger;
    ASSERT_TRUE(stranger.isValid());
    TestHttpServer untrusted(stranger);
    untrusted.route("GET", QStringLiteral("/corvane/api/services"), xmlReply(200, "<services/>"));
    const QString host = QStringLiteral("localhost:%1").arg(untrusted.port());

    WebApiFixture verifying({{QStringLiteral("debug/master_domain"), host}});
    MasterConnection checked(&verifying.paths, verifying.logger.get(), verifying.conf.get());
    EXPECT_EQ(checked.doListServices().code(), VStatus::CertificateError);

    // Without the bundle the system's certificate store still checks the peer.
    WebApiFixture withoutBundle({{QStringLiteral("debug/master_domain"), host},
                                 {QStringLiteral("debug/verify_ssl"), false}});
    MasterConnection unchecked(&withoutBundle.paths, withoutBundle.logger.get(),
                               withoutBundle.conf.get());
    EXPECT_EQ(unchecked.doListServices().code(), VStatus::CertificateError);
    EXPECT_EQ(untrusted.requestCount(), 0);
}

} // namespace
