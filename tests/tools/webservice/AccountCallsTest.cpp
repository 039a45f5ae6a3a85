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
    EXPECT_EQ(answer.header("Set-Cookie").rfind("_corvane_session=", 0), 0u);
    const WireXml xml(answer.body);
    ASSERT_TRUE(xml.parsed());
    EXPECT_EQ(xml.text("ssl"), "true");
    EXPECT_EQ(xml.text("user/id"), std::to_string(userId));
    EXPECT_EQ(xml.text("user/firstname"), "Ada");
    EXPECT_EQ(xml.text("user/lastname"), "Lovelace");
    EXPECT_EQ(client->get("/corvane/api/sessions").status, 200);
}

TEST_F(WebServiceFixture, SignInAcceptsEachCredentialKindAndRefusesWrongOnes)
{
    webservice::Account other;
    other.email = "grace@example.com";
    other.password = "cobol";
    other.facebookToken = "fb-token-1";
    other.adminKey = "admin-key-1";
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
        auto client = newClient();
        const auto answer = client->post("/corvane/api/sessions", c.fields);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.header("Set-Cookie").empty(), c.status != 200) << c.what;
    }
}

namespace {
Items signUpFields(const std::string &email)
{
    return {{"user[country_code]", "FR"},  {"user[email]", email}, {"user[firstname]", "Marie"},
            {"user[lastname]", "Curie"},   {"user[locale]", "fr"}, {"user[opt_in]", "false"},
            {"user[password]", "radium88"}};
}

Items with(Items fields, const std::string &name, const std::string &value)
{
    bool replaced = false;
    for (auto &[key, old] : fields) {
        if (key == name) {
            old = value;
            replaced = true;
        }
    }
    if (!replaced)
        fields.insert(fields.begin(), {name, value});
    return fields;
}

Items without(Items fields, const std::string &name)
{
    std::erase_if(fields, [&](const auto &item) { return item.first == name; });
    return fields;
}
} // namespace

TEST_F(WebServiceFixture, SignUpCreatesAnAccountThatCanSignIn)
{
    auto client = newClient();
    const auto answer = client->post("/corvane/api/accounts", signUpFields("marie@example.com"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(answer.header("Set-Cookie").empty());
    const WireXml xml(answer.body);
    EXPECT_EQ(xml.text("user/firstname"), "Marie");
    EXPECT_NE(xml.text("user/id"), std::to_string(userId));
    EXPECT_EQ(newClient()->signIn("marie@example.com", "radium88").status, 200);
}

TEST_F(WebServiceFixture, SignUpRefusals)
{
    control->addCoupon("SPRING", false);
    control->addCoupon("WINTER", true);
    const Items base = signUpFields("new@example.com");
    struct Case
    {
        const char *what;
        Items fields;
        long status;
    };
    const Case cases[] = {
        {"e-mail taken", with(base, "user[email]", email), 409},
        {"missing password", without(base, "user[password]"), 422},
        {"missing country", without(base, "user[country_code]"), 422},
        {"not an e-mail", with(base, "user[email]", "new.example.com"), 422},
        {"short password", with(base, "user[password]", "abc"), 422},
        {"opt-in not a flag", with(base, "user[opt_in]", "yes"), 422},
        {"locale of three letters", with(base, "user[locale]", "fra"), 422},
        {"unknown coupon", with(base, "account[coupon]", "AUTUMN"), 412},
        {"expired coupon", with(base, "account[coupon]", "WINTER"), 410},
        {"valid coupon", with(base, "account[coupon]", "SPRING"), 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(newClient()->post("/corvane/api/accounts", c.fields).status, c.status) << c.what;

    control->setRegistrationOpen(false);
    EXPECT_EQ(newClient()->post("/corvane/api/accounts", signUpFields("late@example.com")).status,
              403);
}

TEST_F(WebServiceFixture, PasswordReminderAnswers201ForAKnownAddress)
{
    auto client = newClient();
    EXPECT_EQ(client->post("/corvane/api/passwords", {{"user[email]", email}}).status, 201);
    EXPECT_EQ(client->post("/corvane/api/passwords", {{"user[email]", "no@example.com"}}).status,
              404);
    EXPECT_EQ(client->post("/corvane/api/passwords", {{"email", email}}).status, 422);
    const auto guard = model().lock();
    EXPECT_EQ(model().passwordReminders, std::vector<std::string>{email});
}

TEST_F(WebServiceFixture, ServiceListNeedsNoSession)
{
    webservice::ExternalService box;
    box.code = "box";
    box.name = "Box";
    box.url = "https://box.example/";
    box.iconUrl = "https://icons.example/box.png";
    box.extensions = {"jpg", "png"};
    box.uploadTo = true;
    control->addService(box);
    webservice::ExternalService plain;
    plain.code = "plain";
    plain.name = "Plain";
    control->addService(plain);

    const auto answer = newClient()->get("/corvane/api/services");
    ASSERT_EQ(answer.status, 200);
    const WireXml xml(answer.body);
    const auto services = xml.all("", "service");
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(WireXml::text(services[0], "code"), "box");
    EXPECT_EQ(WireXml::text(services[0], "url"), "https://box.example/");
    EXPECT_EQ(WireXml::text(services[0], "icons/windows"), "https://icons.example/box.png");
    EXPECT_EQ(WireXml::text(services[0], "support/extensions"), "jpg png");
    EXPECT_EQ(WireXml::text(services[0], "support/uploadto"), "true");
    EXPECT_EQ(WireXml::text(services[1], "support/extensions"), "");
    EXPECT_EQ(WireXml::text(services[1], "support/uploadto"), "false");
}

TEST_F(WebServiceFixture, WebsiteLinkIsGivenToASignedInUser)
{
    auto client = signedInClient();
    const auto answer = client->post("/corvane/api/website_authentications");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("X-UserID"), std::to_string(userId));
    const WireXml xml(answer.body);
    EXPECT_EQ(xml.rootName(), "website_authentication");
    const std::string url = xml.text("url");
    EXPECT_EQ(url.rfind(server->baseUrl() + "/corvane/", 0), 0u) << url;
}
