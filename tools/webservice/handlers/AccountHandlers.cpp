/*
 * Registers the account-level routes: sign-in, session check, sign-up, password reminder, service
 * list and web-site link. Each route calls a member of one shared AccountHandlers object that
 * holds the service context. Sign-in and sign-up both end in sessionOpened, which opens a model
 * session and answers with session XML and a Set-Cookie header. Every handler that reads or
 * changes the model first takes the model's lock, and holds it until the reply has been built.
 */
#include "tools/webservice/handlers/AccountHandlers.h"

#include "tools/webservice/handlers/HandlerSupport.h"
#include "tools/webservice/model/XmlWriter.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace webservice {

namespace {
// Accepts an address with exactly one '@' that is neither the first nor the last character, and
// with no space, tab or line break. For example, "a@b" passes, while "@b", "a@" and "a@b@c" fail.
bool looksLikeEmail(const std::string &email)
{
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() &&
           email.find('@', at + 1) == std::string::npos &&
           email.find_first_of(" \t\r\n") == std::string::npos;
}

// The mask keeps each char non-negative before std::isalpha, which is undefined for negative
// values other than EOF. For example, "en" passes, while "e1" and "eng" fail.
bool isTwoLetters(const std::string &text)
{
    return text.size() == 2 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalpha(c & 0xff); });
}
} // namespace

AccountHandlers::AccountHandlers(ServiceContext &context)
    : context_(context)
{}

void AccountHandlers::registerRoutes(Router &router, ServiceContext &context)
{
    // The constructor is private, so std::make_shared cannot reach it. The object lives as long as
    // any route lambda that captures the pointer.
    auto handlers = std::shared_ptr<AccountHandlers>(new AccountHandlers(context));
    // Wraps bindCall so that each registration below only names the member to call.
    auto bind = [handlers](ServiceReply (AccountHandlers::*call)(ServiceRequest &)) {
        return bindCall(handlers, call);
    };
    router.add("sessions.create", "POST", "/corvane/api/sessions", Access::Public,
               bind(&AccountHandlers::signIn));
    router.add("sessions.check", "GET", "/corvane/api/sessions", Access::Session,
               bind(&AccountHandlers::sessionCheck));
    router.add("accounts.create", "POST", "/corvane/api/accounts", Access::Public,
               bind(&AccountHandlers::signUp));
    router.add("passwords.create", "POST", "/corvane/api/passwords", Access::Public,
               bind(&AccountHandlers::passwordReminder));
    router.add("services.list", "GET", "/corvane/api/services", Access::Public,
               bind(&AccountHandlers::services));
    router.add("website_authentications.create", "POST", "/corvane/api/website_authentications",
               Access::Session, bind(&AccountHandlers::websiteLink));
}

Account *AccountHandlers::accountOfSignIn(const ServiceRequest &request)
{
    ServiceModel &model = context_.model;
    // Precedence is auth_key, then key, then e-mail and password. A request carrying several of
    // them is judged by the first one present.
    if (const std::string *token = request.field("auth_key"))
        return model.accountByFacebookToken(*token);
    if (const std::string *key = request.field("key"))
        return model.accountByAdminKey(*key);
    // signIn only gets here with both user[email] and user[password] present, so both dereferences
    // have a field to read.
    Account *account = model.accountByEmail(*request.field("user[email]"));
    return account && account->password == *request.field("user[password]") ? account : nullptr;
}

ServiceReply AccountHandlers::signIn(ServiceRequest &request)
{
    // Names the field to report when no way of signing in is complete. If the e-mail is there, the
    // password is what is missing; otherwise the e-mail is.
    const bool byPassword = request.field("user[email]") && request.field("user[password]");
    if (!byPassword && !request.field("auth_key") && !request.field("key"))
        return missingField(request.field("user[email]") ? "user[password]" : "user[email]");
    // The guard lives until return, so the lookup and the session opened in sessionOpened happen
    // under one lock.
    const auto guard = context_.model.lock();
    const Account *account = accountOfSignIn(request);
    if (!account)
        return ServiceReply::error(403, "wrong credentials");
    return sessionOpened(*account);
}

ServiceReply AccountHandlers::sessionOpened(const Account &account)
{
    // openSession gives the value that becomes the session cookie.
    const std::string cookie = context_.model.openSession(account.userId);
    XmlWriter xml;
    xml.open("session").flag("ssl", context_.config.https);
    xml.open("user")
        .leaf("id", account.userId)
        .leaf("firstname", account.firstName)
        .leaf("lastname", account.lastName);
    ServiceReply reply = ServiceReply::xml(xml.document());
    // For example, the header reads "<name>=<cookie>; path=/; HttpOnly", with "; secure" added
    // only when the config says https.
    std::string setCookie = std::string(sessionCookieName) + "=" + cookie + "; path=/; HttpOnly";
    if (context_.config.https)
        setCookie += "; secure";
    reply.setHeader("Set-Cookie", setCookie);
    return reply;
}

ServiceReply AccountHandlers::signUp(ServiceRequest &request)
{
    // The list order decides which field is reported when several are absent. For example, with no
    // fields at all, user[country_code] is named.
    const std::string missing = firstMissingField(
        request, {"user[country_code]", "user[email]", "user[firstname]", "user[lastname]",
                  "user[locale]", "user[opt_in]", "user[password]"});
    if (!missing.empty())
        return missingField(missing);
    const std::string &email = *request.field("user[email]");
    const std::string &password = *request.field("user[password]");
    const std::string &optIn = *request.field("user[opt_in]");
    // These checks need no model, so they run before the lock. Their order decides which refusal
    // code is sent when several fail.
    if (!looksLikeEmail(email))
        return ServiceReply::refused("InvalidEmail");
    // A password of 5 characters is refused; 6 is accepted.
    if (password.size() < 6)
        return ServiceReply::refused("PasswordTooShort");
    if (optIn != "true" && optIn != "false")
        return ServiceReply::refused("InvalidOptIn");
    if (!isTwoLetters(*request.field("user[locale]")))
        return ServiceReply::refused("InvalidLocale");
    if (request.field("user[firstname]")->empty() || request.field("user[lastname]")->empty())
        return ServiceReply::refused("InvalidName");

    // The e-mail check and addAccount run under the same lock, so two sign-ups cannot both pass
    // the "taken" check for one address.
    const auto guard = context_.model.lock();
    if (!context_.model.registrationOpen)
        return ServiceReply::error(403, "registration closed");
    if (context_.model.accountByEmail(email))
        return ServiceReply::error(409, "e-mail taken");
    // The coupon is optional. An unknown code answers 412, and a known one whose mapped value is
    // true answers 410.
    if (const std::string *coupon = request.field("account[coupon]")) {
        const auto known = context_.model.coupons.find(*coupon);
        if (known == context_.model.coupons.end())
            return ServiceReply::error(412, "unknown coupon");
        if (known->second)
            return ServiceReply::error(410, "coupon expired");
    }
    Account account;
    account.email = email;
    account.password = password;
    account.firstName = *request.field("user[firstname]");
    account.lastName = *request.field("user[lastname]");
    account.locale = *request.field("user[locale]");
    account.countryCode = *request.field("user[country_code]");
    account.optIn = optIn == "true";
    // The answer is built from the stored account, looked up again by the id that addAccount
    // returns.
    const int userId = context_.model.addAccount(account);
    return sessionOpened(*context_.model.account(userId));
}

ServiceReply AccountHandlers::passwordReminder(ServiceRequest &request)
{
    const std::string *email = request.field("user[email]");
    if (!email)
        return missingField("user[email]");
    const auto guard = context_.model.lock();
    if (!context_.model.accountByEmail(*email))
        return ServiceReply::error(404, "unknown e-mail");
    // The request is only recorded in the model's reminder list, and the client gets an empty 201.
    context_.model.passwordReminders.push_back(*email);
    return ServiceReply::empty(201);
}

ServiceReply AccountHandlers::services(ServiceRequest &)
{
    const auto guard = context_.model.lock();
    XmlWriter xml;
    xml.open("services");
    for (const auto &service : context_.model.services()) {
        std::string extensions;
        // Joins the extensions with single spaces. For example, {"jpg", "png"} becomes "jpg png",
        // and no extensions give an empty leaf.
        for (const auto &extension : service.extensions)
            extensions += (extensions.empty() ? "" : " ") + extension;
        xml.open("service")
            .leaf("code", service.code)
            .leaf("name", service.name)
            .leaf("url", service.url);
        xml.open("icons").leaf("windows", service.iconUrl).close();
        // The two closes end "support" and then "service", so the next service opens at the level
        // of "services".
        xml.open("support")
            .leaf("extensions", extensions)
            .flag("uploadto", service.uploadTo)
            .close()
            .close();
    }
    return ServiceReply::xml(xml.document());
}

ServiceReply AccountHandlers::websiteLink(ServiceRequest &)
{
    XmlWriter xml;
    // The link is built from the base URL and a fresh token from ServiceModel::newToken, without
    // touching the model's lock.
    xml.open("website_authentication")
        .leaf("url", context_.baseUrl + "/corvane/website/sign_in/" + ServiceModel::newToken());
    return ServiceReply::xml(xml.document());
}

ServiceReply AccountHandlers::sessionCheck(ServiceRequest &request)
{
    XmlWriter xml;
    // Answers only with the request's user id and reads nothing from the model.
    xml.open("session").open("user").leaf("id", request.userId);
    return ServiceReply::xml(xml.document());
}

} // namespace webservice
