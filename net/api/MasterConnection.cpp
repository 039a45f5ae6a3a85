/*
 * Runs the account-level calls against the master domain over a connection of its own, and keeps
 * the session returned by a successful sign-in or sign-up. Each call builds its address under
 * /corvane/ with makeUrl and sends it through execute, which buffers the answer and sets the
 * configured proxy. Each call then maps the HTTP code to a status and logs under the caller's
 * name. doLogin and register_ share takeSession. getMainWebUrl sends the stored session back and
 * drops it when the answer names another user.
 */
#include "net/api/MasterConnection.h"

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/ApiValues.h"
#include "net/http/HttpConnection.h"

#include <QLocale>

#include <algorithm>
#include <tinyxml.h>

namespace {
// The statuses of the sign-up answers that refuse the account.
int signUpRefusal(int httpCode)
{
    // Ok means no specific refusal, and register_ then reports ServerError.
    switch (httpCode) {
    case 403:
        return VStatus::RegistrationRefused;
    case 409:
        return VStatus::EmailTaken;
    case 410:
        return VStatus::CouponExpired;
    case 412:
        return VStatus::CouponInvalid;
    case 422:
        return VStatus::IncorrectInformation;
    case 442:
        return VStatus::ClientTooOld;
    default:
        return VStatus::Ok;
    }
}

VStatus failure(int code)
{
    return VStatus(code, QString());
}
} // namespace

MasterConnection::MasterConnection(VPath *paths, Logger *logger, Conf *conf)
    : host_(conf->masterDomain())
    , connection_(std::make_unique<HttpConnection>(logger))
    , logger_(logger)
    , conf_(conf)
{
    // A CA bundle is set only when SSL verification is on and paths are given.
    if (conf->verifySsl() && paths)
        connection_->setCaBundle(paths->caBundlePath());
}

MasterConnection::~MasterConnection() = default;

void MasterConnection::log(const QString &format, const QString &caller) const
{
    // The format's %1 gets the caller's name. Nothing is written without a logger.
    if (logger_)
        logger_->log(format.arg(caller), 1);
}

QUrl MasterConnection::makeUrl(const QString &path, bool secure) const
{
    QUrl url;
    url.setScheme(secure && conf_->httpsAuth() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setAuthority(host_);
    url.setPath(QStringLiteral("/corvane/") + path);
    return url;
}

VStatus MasterConnection::execute(HttpRequest &request, QSharedPointer<HttpAnswer> &answer)
{
    request.setAnswerToBuffer();
    // The proxy is read from the configuration on each call, so a changed setting applies to the
    // next request.
    connection_->setProxy(conf_->proxy());
    const VStatus status = connection_->Execute(&request, answer);
    if (!status.isOk())
        answer.reset();
    return status;
}

VStatus MasterConnection::takeSession(const HttpAnswer &answer, const QUrl &requestUrl,
                                      const QString &caller, const QString &givenName)
{
    VXMLDocument document;
    if (!document.load(answer.body())) {
        log(QStringLiteral("%1 error: bad xml"), caller);
        // A body that is not XML leaves the stored session as it was.
        return failure(VStatus::ServerError);
    }
    const TiXmlElement *root = document.root();
    // A session asked for over https stays on https whatever the answer
    // says: a plain-http session would send its cookie in the clear.
    ssl_ = VXMLDocument::childText(root, QStringLiteral("ssl")) == QLatin1String("true") ||
           requestUrl.scheme() == QLatin1String("https");
    credential_ = answer.cookies();
    // A missing or non-numeric id gives 0, and then getMainWebUrl sends no X-UserID header.
    userId_ = VXMLDocument::childText(root, QStringLiteral("user"), QStringLiteral("id"))
                  .toInt(nullptr, 10);
    // Without a given name, the answer's first and last names are joined by a space, so two
    // missing names give a single space.
    displayName_ =
        givenName.isEmpty()
            ? VXMLDocument::childText(root, QStringLiteral("user"), QStringLiteral("firstname")) +
                  QLatin1Char(' ') +
                  VXMLDocument::childText(root, QStringLiteral("user"), QStringLiteral("lastname"))
            : givenName;
    // An answer without cookies still replaces the stored fields, but the call fails with
    // ServerError.
    return credential_.isEmpty() ? failure(VStatus::ServerError) : VStatus();
}

VStatus MasterConnection::login(const QString &email, const QString &password)
{
    return doLogin(
        {{QStringLiteral("user[email]"), email}, {QStringLiteral("user[password]"), password}});
}

VStatus MasterConnection::loginWithAuthKey(const QString &token)
{
    return doLogin({{QStringLiteral("auth_key"), token}});
}

VStatus MasterConnection::loginWithKey(const QString &key)
{
    return doLogin({{QStringLiteral("key"), key}});
}

VStatus MasterConnection::doLogin(const QMap<QString, QString> &fields)
{
    const QString caller = QStringLiteral("MasterConnection::doLogin");
    HttpRequest request(HttpMethod::Post, makeUrl(QStringLiteral("api/sessions"), true));
    request.setFields(fields);
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = execute(request, answer);
    // Without an answer, the status from execute is returned unchanged.
    if (!answer) {
        log(QStringLiteral("%1 error: no answer"), caller);
        return status;
    }
    switch (answer->code()) {
    case 403:
        return failure(VStatus::WrongCredentials);
    case 442:
        // A 442 means an unsupported client only when its error element holds exactly "bad client
        // version". Any other 442 is a plain ServerError.
        if (VXMLDocument::xmlValue(answer->body(), QStringLiteral("error")) ==
            QLatin1String("bad client version")) {
            log(QStringLiteral("%1 error: unsupported version"), caller);
            return failure(VStatus::ClientTooOld);
        }
        log(QStringLiteral("%1 error: not accepted"), caller);
        return failure(VStatus::ServerError);
    case 200:
        // The request's own url is passed, so an https sign-in keeps ssl set.
        return takeSession(*answer, request.url, caller, QString());
    default:
        log(QStringLiteral("%1 error: not accepted"), caller);
        return failure(VStatus::ServerError);
    }
}

VStatus MasterConnection::register_(const RegisterOptions &options)
{
    const QString caller = QStringLiteral("MasterConnection::register_");
    // opt_in is sent as the text true or false. The locale comes from the system locale through
    // signUpLocale, so a system "de_AT" sends "de".
    QMap<QString, QString> fields{
        {QStringLiteral("user[email]"), options.email},
        {QStringLiteral("user[password]"), options.password},
        {QStringLiteral("user[firstname]"), options.firstName},
        {QStringLiteral("user[lastname]"), options.lastName},
        {QStringLiteral("user[opt_in]"),
         options.emailOptin ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("user[locale]"), signUpLocale(QLocale::system().name())},
        {QStringLiteral("user[country_code]"), options.countryCode},
    };
    // An empty coupon sends no account[coupon] field at all.
    if (!options.coupon.isEmpty())
        fields.insert(QStringLiteral("account[coupon]"), options.coupon);
    HttpRequest request(HttpMethod::Post, makeUrl(QStringLiteral("api/accounts"), true));
    request.setFields(fields);
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = execute(request, answer);
    if (!answer) {
        log(QStringLiteral("%1 error: no answer"), caller);
        return status;
    }
    if (answer->code() == 200) {
        // The display name is built from the given names, so the answer's names are not read.
        return takeSession(*answer, request.url, caller,
                           options.firstName + QLatin1Char(' ') + options.lastName);
    }
    // Each refusal code gets its own status, e.g. 409 gives EmailTaken and 442 gives ClientTooOld.
    // Any other code is logged and becomes ServerError.
    if (const int refusal = signUpRefusal(answer->code()); refusal != VStatus::Ok)
        return failure(refusal);
    log(QStringLiteral("%1 error: not accepted"), caller);
    return failure(VStatus::ServerError);
}

QString MasterConnection::signUpLocale(const QString &localeName)
{
    // "fr_CA" and "fr" both give "fr". "C" is too short and "POSIX" has no '_' as its third
    // character, so both give "en", as does "zh-Hans". Only ASCII letters count, and case is kept:
    // "FR_ca" gives "FR".
    const QString language = localeName.left(2);
    const bool isLanguage =
        language.size() == 2 &&
        std::all_of(language.begin(), language.end(),
                    [](QChar c) { return c.isLetter() && c.unicode() < 128; }) &&
        (localeName.size() == 2 || localeName.at(2) == QLatin1Char('_'));
    return isLanguage ? language : QStringLiteral("en");
}

VStatus MasterConnection::requestPasswordReminder(const QString &email)
{
    const QString caller = QStringLiteral("MasterConnection::requestPasswordReminder");
    HttpRequest request(HttpMethod::Post, makeUrl(QStringLiteral("api/passwords"), true));
    request.setFields({{QStringLiteral("user[email]"), email}});
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = execute(request, answer);
    if (!answer) {
        log(QStringLiteral("%1 error: bad response"), caller);
        return status;
    }
    // Success here is 201: a 200 answer falls through to the protocol-error branch.
    if (answer->code() == 201)
        return VStatus();
    if (answer->code() == 404) {
        log(QStringLiteral("%1 error: user not found"), caller);
        return failure(VStatus::IncorrectInformation);
    }
    if (logger_) {
        // The answer body goes through LogRedaction::redact before it is logged.
        logger_->log(QStringLiteral("%1 error: protocol error: %2")
                         .arg(caller, LogRedaction::redact(QString::fromUtf8(answer->body()))),
                     1);
    }
    return failure(VStatus::ServerError);
}

VStatus MasterConnection::doListServices()
{
    const QString caller = QStringLiteral("MasterConnection::doListServices");
    HttpRequest request(HttpMethod::Get, makeUrl(QStringLiteral("api/services"), true));
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = execute(request, answer);
    if (!answer) {
        log(QStringLiteral("%1 error: bad response"), caller);
        return status;
    }
    if (answer->code() != 200) {
        log(QStringLiteral("%1 error: bad response"), caller);
        return failure(VStatus::ServerError);
    }
    VXMLDocument document;
    if (!document.load(answer->body())) {
        log(QStringLiteral("%1 error: bad xml"), caller);
        return failure(VStatus::ServerError);
    }
    // The old list is cleared only after a 200 answer with valid XML, so a failed call keeps the
    // previous services.
    services_.clear();
    // Each service child of the root gives one entry, in document order.
    for (const TiXmlElement *service = document.root()->FirstChildElement("service"); service;
         service = service->NextSiblingElement("service")) {
        services_.append(ServiceInfo::fromElement(service));
    }
    return VStatus();
}

VStatus MasterConnection::getMainWebUrl(QUrl &url)
{
    const QString caller = QStringLiteral("MasterConnection::getMainWebUrl");
    HttpRequest request(HttpMethod::Post,
                        makeUrl(QStringLiteral("api/website_authentications"), true));
    // The call is authenticated with the stored session, not with a new sign-in.
    request.setCookies(credential_);
    request.setHeaders(userIdHeaders(userId_));
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = execute(request, answer);
    if (!answer)
        return status;
    // A 401 reports AuthLost but keeps the stored session, and writes no log line.
    if (answer->code() == 401)
        return failure(VStatus::AuthLost);
    if (answer->code() != 200) {
        log(QStringLiteral("%1 error: bad response"), caller);
        return failure(VStatus::ServerError);
    }
    const int answerUserId = answer->header(QStringLiteral("X-UserID")).toInt(nullptr, 10);
    // An answer without X-UserID reads as 0 and is accepted. One that names another user clears
    // the stored credential and user id, so later calls carry no session.
    if (answerUserId != 0 && answerUserId != userId_) {
        userId_ = 0;
        credential_.clear();
        return failure(VStatus::AuthLost);
    }
    // url is assigned before the check, so on an empty address the caller gets the empty url along
    // with ServerError.
    url =
        QUrl(VXMLDocument::xmlValue(answer->body(), QStringLiteral("website_authentication/url")));
    return url.isEmpty() ? failure(VStatus::ServerError) : VStatus();
}

void MasterConnection::restoreSession(const Session &session)
{
    // All four fields are replaced, and the service list is left as it is.
    credential_ = session.credential;
    ssl_ = session.ssl;
    userId_ = session.userId;
    displayName_ = session.displayName;
}

void MasterConnection::abort()
{
    connection_->abort();
}

void MasterConnection::clearAbort()
{
    connection_->clearAbort();
}
