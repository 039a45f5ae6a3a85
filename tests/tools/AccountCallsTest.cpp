/*
 * Exercises the sign-in call of the web-service double through the fixture's client. One test
 * checks a successful answer's session cookie and XML body, and that the cookie opens a later
 * call. The other runs a table of credential forms against the status each must get. The fixture
 * supplies the account's email, password and userId.
 */
#include "tests/tools/WebServiceFixture.h"

using Items = WireClient::Items;

namespace {
struct SignInCase
{
    const char *what;
    Items fields;
    long status;
};
} // namespace

TEST_F(WebServiceFixture, SignInAnswersWithSessionAndUser)
{
    auto client = newClient();
    const auto answer = client->signIn(email, password);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // rfind with position 0 only matches at the start of the string, so this checks that the
    // cookie begins with the session name.
    EXPECT_EQ(answer.header("Set-Cookie").rfind("_corvane_session=", 0), 0u);
    const XmlAnswer xml(answer.body);
    ASSERT_TRUE(xml.parsed());
    EXPECT_EQ(xml.text("ssl"), "false");
    EXPECT_EQ(xml.text("user/id"), std::to_string(userId));
    EXPECT_EQ(xml.text("user/firstname"), "Ada");
    EXPECT_EQ(xml.text("user/lastname"), "Lovelace");
    // The client replays the cookie it just received, so this call passes only if sign-in left it
    // authenticated.
    EXPECT_EQ(client->get("/corvane/api/sessions").status, 200);
}

TEST_F(WebServiceFixture, SignInAcceptsEachCredentialKindAndRefusesWrongOnes)
{
    webservice::Account other;
    other.email = "grace@example.com";
    other.password = "cobol";
    other.facebookToken = "fb-token-1";
    other.adminKey = "admin-key-1";
    // A second account makes its password valid somewhere, yet it must not sign in the fixture's
    // email.
    control->addAccount(other);
    const SignInCase cases[] = {
        {"password", {{"user[email]", email}, {"user[password]", password}}, 200},
        {"wrong password", {{"user[email]", email}, {"user[password]", "nope"}}, 403},
        {"unknown e-mail", {{"user[email]", "x@example.com"}, {"user[password]", "p"}}, 403},
        {"password of another account", {{"user[email]", email}, {"user[password]", "cobol"}}, 403},
        {"facebook token", {{"auth_key", "fb-token-1"}}, 200},
        {"unknown facebook token", {{"auth_key", "fb-token-2"}}, 403},
        {"empty facebook token", {{"auth_key", ""}}, 403},
        {"admin key", {{"key", "admin-key-1"}}, 200},
        {"unknown admin key", {{"key", "admin-key-2"}}, 403},
        {"e-mail without password", {{"user[email]", email}}, 422},
        {"no field", {{"user[name]", "ada"}}, 422},
    };
    for (const auto &c : cases) {
        // A fresh client per case keeps a cookie won by an earlier successful case from carrying
        // into the next.
        auto client = newClient();
        const auto answer = client->post("/corvane/api/sessions", c.fields);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // A cookie is set exactly when sign-in succeeds; refusals with 403 or 422 must set none.
        EXPECT_EQ(answer.header("Set-Cookie").empty(), c.status != 200) << c.what;
    }
}
