#include "core/base/LogRedaction.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *text;
    const char *expected;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.text;
}

class RedactFreeText : public ::testing::TestWithParam<Case>
{};

TEST_P(RedactFreeText, HidesSecretValuesAndKeepsTheRest)
{
    const Case &c = GetParam();
    EXPECT_EQ(LogRedaction::redact(QString::fromUtf8(c.text)).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactFreeText,
    ::testing::Values(
        // form fields, plain and bracketed, percent-encoded brackets
        Case{"email=a%40b.c&password=s3cr%26t&remember=1", "email=a%40b.c&password=***&remember=1"},
        Case{"user[email]=a&user[password]=hunter2&account[coupon]=X",
             "user[email]=a&user[password]=***&account[coupon]=X"},
        Case{"user%5Bpassword%5D=hunter2&x=1", "user%5Bpassword%5D=***&x=1"},
        // a form value runs to '&' or the line's end, blanks and markup included
        Case{"auth_key=abc auth_token=def key=ghi", "auth_key=***"},
        Case{"key=ghi\nauth_token=def&x=1", "key=***\nauth_token=***&x=1"},
        Case{"Policy=eyJ&Signature=zz&AWSAccessKeyId=AK&s3accesskey=q&sig=1",
             "Policy=***&Signature=***&AWSAccessKeyId=***&s3accesskey=***&sig=***"},
        Case{"PASSWORD=x", "PASSWORD=***"},
        // names that merely contain a secret name are kept
        Case{"monkey=1&keys=2&passwords_done=3&signatures=4",
             "monkey=1&keys=2&passwords_done=3&signatures=4"},
        // XML elements, with attributes, namespace prefix, CDATA, any case
        Case{"<login><email>a@b</email><password>p&lt;w</password></login>",
             "<login><email>a@b</email><password>***</password></login>"},
        Case{"<Policy encoding=\"b64\">eyJ==</Policy><Key>up/1</Key>",
             "<Policy encoding=\"b64\">***</Policy><Key>***</Key>"},
        Case{"<x:auth_token>t</x:auth_token>", "<x:auth_token>***</x:auth_token>"},
        Case{"<room><password><![CDATA[a<b]]></password><name>R</name></room>",
             "<room><password>***</password><name>R</name></room>"},
        Case{"<keyword>kept</keyword>", "<keyword>kept</keyword>"},
        // attributes and JSON members
        Case{"<user password=\"p w\" name=\"n\"/>", "<user password=\"***\" name=\"n\"/>"},
        Case{"{\"password\": \"a\\\"b\", \"name\": \"n\"}",
             "{\"password\": \"***\", \"name\": \"n\"}"},
        // header lines, alone or quoted inside a trace line
        Case{"Cookie: _session=abc; uid=1\nAccept: */*", "Cookie: ***\nAccept: */*"},
        Case{"info answer: 200 Set-Cookie: s=1; path=/\r\nX-UserID: 7",
             "info answer: 200 Set-Cookie: ***\r\nX-UserID: 7"},
        Case{"authorization:AWS AK:sig", "authorization:***"},
        // addresses: pre-signed query strings go as a whole
        // (a form value runs on to the line's end: what follows the address goes too)
        Case{"GET https://b.s3.example/o?AWSAccessKeyId=AK&Expires=1&Signature=s%2B done",
             "GET https://b.s3.example/o?***"},
        Case{"GET https://b.s3.example/o?Expires=1&X=s done",
             "GET https://b.s3.example/o?*** done"},
        Case{"PUT https://b/o?partNumber=2&uploadId=u&X-Amz-Signature=ab", "PUT https://b/o?***"},
        Case{"<url>https://b/o?Expires=1&amp;Signature=x</url>", "<url>https://b/o?***"},
        Case{"<url>https://b/o?Expires=1&amp;x=y</url>", "<url>https://b/o?***</url>"},
        Case{"https://h/api/x?page=1&auth_token=t#frag", "https://h/api/x?page=1&auth_token=***"},
        Case{"https://h/api/x?page=1#frag", "https://h/api/x?page=1#frag"},
        Case{"https://user:pw@h/p", "https://***@h/p"},
        Case{"https://h/corvane/api/rooms?page=2&count=20",
             "https://h/corvane/api/rooms?page=2&count=20"},
        // a bearer token, and the parts of a form around a secret part
        Case{"sent Bearer abc.def-1 to h", "sent Bearer *** to h"},
        Case{"--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter2\r\n"
             "--b\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b\r\n--b--",
             "--b\r\nContent-Disposition: form-data; name=\"password\"***\r\n"
             "--b\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b\r\n--b--"},
        Case{"&amp;lt;key&amp;gt;k1&amp;lt;/key&amp;gt;&amp;lt;n&amp;gt;1&amp;lt;/n&amp;gt;",
             "&amp;lt;key&amp;gt;***&amp;lt;/key&amp;gt;&amp;lt;n&amp;gt;1&amp;lt;/n&amp;gt;"},
        // nothing to hide
        Case{"SyncQueue::localRenameFile error: cannot rename a to b",
             "SyncQueue::localRenameFile error: cannot rename a to b"},
        Case{"", ""}),
    [](const ::testing::TestParamInfo<Case> &param) { return std::to_string(param.index); });

TEST(LogRedaction, RedactingTwiceChangesNothingMore)
{
    const QString once = LogRedaction::redact(
        QStringLiteral("password=x&key=y <sig>z</sig> Cookie: c\nhttps://h/p?Signature=s"));
    EXPECT_EQ(LogRedaction::redact(once), once);
    EXPECT_FALSE(once.contains(QLatin1Char('x')));
    EXPECT_FALSE(once.contains(QStringLiteral("Signature")));
}

TEST(LogRedaction, RedactUrl)
{
    const struct
    {
        const char *url;
        const char *expected;
    } cases[] = {
        {"https://h/p", "https://h/p"},
        {"https://h/p?", "https://h/p?"},
        {"https://h/p?a=1&b=2", "https://h/p?a=1&b=2"},
        {"https://h/p?a=1&password=2&b", "https://h/p?a=1&password=***&b"},
        {"https://h/p?x-amz-credential=c&x-amz-date=d", "https://h/p?***"},
        {"https://h/p?expires=10&a=1#f", "https://h/p?***#f"},
        {"cova+https://h/p?method=GET&header[Authorization]=Bearer%20t",
         "cova+https://h/p?method=GET&header[Authorization]=***"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LogRedaction::redactUrl(QString::fromUtf8(c.url)).toStdString(), c.expected)
            << c.url;
}

TEST(LogRedaction, RedactHeader)
{
    using LogRedaction::redactHeader;
    EXPECT_EQ(redactHeader("Cookie", "a=b"), "Cookie: ***");
    EXPECT_EQ(redactHeader("set-cookie", "a=b; HttpOnly"), "set-cookie: ***");
    EXPECT_EQ(redactHeader("Authorization", "AWS k:s"), "Authorization: ***");
    EXPECT_EQ(redactHeader("X-UserID", "42"), "X-UserID: 42");
    EXPECT_EQ(redactHeader("Location", "https://b/o?Signature=s&Expires=1"),
              "Location: https://b/o?***");
}

TEST(LogRedaction, SecretNames)
{
    for (const char *name : {"password",
                             "Password",
                             "user[password]",
                             "user%5Bpassword%5D",
                             "user%255Bpassword%255D",
                             "auth_key",
                             "key",
                             "auth_token",
                             "policy",
                             "signature",
                             "sig",
                             "s3accesskey",
                             "authorization",
                             "Cookie",
                             "Set-Cookie",
                             "password[x]",
                             "token",
                             "passwd",
                             "new_password",
                             "access_token",
                             "accessToken",
                             "AWSAccessKeyId",
                             "X-Amz-Security-Token",
                             "x-amz-credential",
                             "password2",
                             "fb_token",
                             "admin_token",
                             "client_secret",
                             "ticket",
                             "X-Corvane-Ticket",
                             "sid",
                             "connect.sid",
                             "sessionid",
                             "session_id",
                             "PHPSESSID",
                             "JSESSIONID",
                             "ASP.NET_SessionId",
                             "authtoken",
                             "accesstoken",
                             "apikey",
                             "pwd",
                             "pass",
                             "otp"})
        EXPECT_TRUE(LogRedaction::isSecretName(QString::fromUtf8(name))) << name;
    for (const char *name :
         {"", "passwords", "user[email]", "keyword", "monkey", "X-UserID", "tokens_left", "signal",
          "keys", "document_id", "sidebar", "passport", "session", "user_id", "compass"})
        EXPECT_FALSE(LogRedaction::isSecretName(QString::fromUtf8(name))) << name;
}

// Each shape hid nothing before; the secret must be gone whatever surrounds it.
struct Leak
{
    const char *text;
    const char *secret;
    const char *kept; // text that stays readable
};

void PrintTo(const Leak &c, std::ostream *os)
{
    *os << c.text;
}

class RedactLeaks : public ::testing::TestWithParam<Leak>
{};

TEST_P(RedactLeaks, NoSecretValueSurvives)
{
    const Leak &c = GetParam();
    const QString redacted = LogRedaction::redact(QString::fromUtf8(c.text));
    EXPECT_FALSE(redacted.contains(QString::fromUtf8(c.secret), Qt::CaseInsensitive))
        << redacted.toStdString();
    EXPECT_TRUE(redacted.contains(QString::fromUtf8(c.kept))) << redacted.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RedactLeaks,
    ::testing::Values(
        // blanks after '=' no longer carry the next field into the first one's value
        Leak{"user[email]=\nuser[password]=hunter2", "hunter2", "user[password]=***"},
        Leak{"x= password=hunter2", "hunter2", "x= password=***"},
        // an element left open, as in a cut answer
        Leak{"<part><request><headers><authorization>AWS AKIA:SEKRET", "SEKRET",
             "<authorization>***"},
        Leak{"<key><key>a</key>SEKRET</key><name>n</name>", "SEKRET", "<name>n</name>"},
        Leak{"<password><![CDATA[x</password>SEKRET]]></password>", "SEKRET", "<password>"},
        // inside another field's quoted value
        Leak{"message=\"wrong password=SEKRET\" code=3", "SEKRET", "message=\"wrong password="},
        // pseudo-addresses whose inner header or query holds the secret
        Leak{"cova+https://h/p?h=Authorization%3DBearer%2520SEKRET", "SEKRET",
             "cova+https://h/p?h="},
        Leak{"https://b/o?q=X-Amz-Signature%3DSEKRET%26a%3D1", "SEKRET", "https://b/o?q="},
        Leak{"https://b/o?q=x%253Dy%2526password%253DSEKRET", "SEKRET", "https://b/o?q="},
        Leak{"&lt;password&gt;SEKRET&lt;/password&gt;", "SEKRET", "&lt;password&gt;"},
        // XML references escaped twice: an answer quoted inside an answer
        Leak{"<Message>&amp;lt;Signature&amp;gt;SEKRET&amp;lt;/Signature&amp;gt;</Message>",
             "SEKRET", "&amp;lt;Signature&amp;gt;"},
        Leak{"&amp;lt;Policy&amp;gt;SEKRET", "SEKRET", "&amp;lt;Policy&amp;gt;"},
        // a bearer token in free text, without its header's name
        Leak{"request refused: Bearer SEKRET was not accepted", "SEKRET", " was not accepted"},
        Leak{"{\"auth\":\"bearer  SEKRET\",\"n\":1}", "SEKRET", "\",\"n\":1}"},
        Leak{"<auth>Bearer\tSEKRET</auth>", "SEKRET", "</auth>"},
        // a multipart form part named as a secret, its value after its headers
        Leak{"--XyZ\r\nContent-Disposition: form-data; name=\"user[password]\"\r\n\r\n"
             "SEKRET\r\n--XyZ\r\nContent-Disposition: form-data; name=\"user[email]\"\r\n\r\n"
             "a@b.c\r\n--XyZ--",
             "SEKRET", "name=\"user[email]\"\r\n\r\na@b.c\r\n--XyZ--"},
        Leak{"--b\ncontent-disposition: form-data; name=\"token\"\nContent-Type: text/plain\n\n"
             "SEKRET\nSEKRET too",
             "SEKRET", "name=\"token\""},
        // a UTF-8 byte of the password that reads as a blank in Latin-1 (0x85)
        Leak{"cova+https://h/p?u=https%3A%2F%2Fu%3A%D0%85SEKRET%40h%2Fp", "SEKRET", "?u=https"},
        // a password after '<' or a blank
        Leak{"password=a<SEKRET", "SEKRET", "password=***"},
        Leak{"password=a SEKRET&b=1", "SEKRET", "&b=1"},
        // raw '@' and '/' in an address's user information
        Leak{"GET https://user:p@ss/w@SEKRET@host/path?x=1 done", "SEKRET", "@host/path?x=1 done"},
        // names that were missing
        Leak{"token=SEKRET", "SEKRET", "token="}, Leak{"passwd=SEKRET", "SEKRET", "passwd="},
        Leak{"user[new_password]=SEKRET", "SEKRET", "new_password"},
        Leak{"{\"access_token\":\"SEKRET\",\"expires_in\":5}", "SEKRET", "\"expires_in\":5}"},
        Leak{"X-Amz-Security-Token: SEKRET\r\nHost: h", "SEKRET", "\r\nHost: h"},
        // download tickets, session ids and other credentials by other names
        Leak{"info request: POST cova+https://h/corvane/api/pseudo_downloads/SEKRET?v=post "
             "data=\"ticket=SEKRET\"",
             "SEKRET", "/pseudo_downloads/"},
        Leak{"X-Corvane-Ticket: SEKRET\nHost: h", "SEKRET", "\nHost: h"},
        Leak{"Cookie2: x\nSet-Cookie: PHPSESSID=SEKRET; path=/", "SEKRET", "Cookie2"},
        Leak{"sid=SEKRET&session_id=SEKRET&JSESSIONID=SEKRET&page=2", "SEKRET", "&page=2"},
        Leak{"apikey=SEKRET&pwd=SEKRET&pass=SEKRET&otp=SEKRET&authtoken=SEKRET&n=1", "SEKRET",
             "&n=1"},
        // the name and the value in separate attributes, either order
        Leak{"<form><input type=\"password\" name=\"password\" value=\"SEKRET\">\n<b>x</b>",
             "SEKRET", "\n<b>x</b>"},
        Leak{"<input value='SEKRET' name='pwd'/>\nnext", "SEKRET", "name='pwd'"},
        Leak{"<param name=\"ticket\" value=\"SEKRET\">\n<param name=\"mode\" value=\"full\">",
             "SEKRET", "<param name=\"mode\" value=\"full\">"},
        // a cookie-jar line
        Leak{"#HttpOnly_.h.example\tTRUE\t/\tFALSE\t0\tPHPSESSID\tSEKRET\n.h\tTRUE\t/"
             "\tFALSE\t0\tlang\ten",
             "SEKRET", "lang\ten"},
        // a JSON name written with escapes
        Leak{"{\"\\u0070assword\":\"SEKRET\",\"n\":1}", "SEKRET", "\"n\":1}"},
        // a bearer token after a line end or a no-break space
        Leak{"Authorization header: Bearer\r\nSEKRET\r\nHost: h", "SEKRET", "\r\nHost: h"},
        Leak{"sent Bearer\u00a0SEKRET to h", "SEKRET", " to h"},
        // a bearer token in quotes, or after a ':' or '='
        Leak{"refused: Bearer \"SEKRET token\" for h", "SEKRET", "\" for h"},
        Leak{"refused: Bearer 'SEKRET' for h", "SEKRET", "' for h"},
        Leak{"header Bearer:SEKRET for h", "SEKRET", " for h"},
        Leak{"header Bearer: SEKRET for h", "SEKRET", " for h"},
        Leak{"auth Bearer=SEKRET&n=1", "SEKRET", "auth Bearer="},
        Leak{"auth bearer = \"SEKRET\" done", "SEKRET", "\" done"},
        // a multipart body quoted in a JSON string, its line ends and quotes escaped
        Leak{"{\"body\":\"--XyZ\\r\\nContent-Disposition: form-data; "
             "name=\\\"user[password]\\\"\\r\\n\\r\\nSEKRET\\r\\n--XyZ--\",\"n\":1}",
             "SEKRET", "\"n\":1}"},
        // a parameter's extended form, as name and as the part's name
        Leak{"Content-Disposition: form-data; password*=UTF-8''SEKRET", "SEKRET", "password*="},
        Leak{"--b\r\nContent-Disposition: form-data; name*=UTF-8''password\r\n\r\nSEKRET\r\n--b--",
             "SEKRET", "--b--"},
        // an element percent-encoded after it was XML-escaped, and one escaped three times
        Leak{"q=%26lt%3Bpassword%26gt%3BSEKRET%26lt%3B%2Fpassword%26gt%3B&n=1", "SEKRET", "&n=1"},
        Leak{"<Message>&amp;amp;lt;Signature&amp;amp;gt;SEKRET&amp;amp;lt;/Signature&amp;amp;gt;"
             "</Message>",
             "SEKRET", "</Message>"},
        // a token as an address's user name
        Leak{"GET https://SEKRET@h/corvane/api/rooms done", "SEKRET", "@h/corvane/api/rooms done"},
        Leak{"GET https://SEKRET:x-oauth-basic@h/p done", "SEKRET", "@h/p done"},
        // a signature in an S3 message's free text
        Leak{"<Message>Signature 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 "
             "does not match</Message>",
             "9f86d081884c7d659a2feaa0c55ad015", " does not match</Message>"},
        Leak{"<Message>Signature \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b\" does not "
             "match</Message>",
             "9f86d081884c7d659a2feaa0c55ad015", "\" does not match</Message>"},
        Leak{"<Message>Signature '9f86d081884c7d659a2feaa0c55ad015 a3bf4f1b' is wrong</Message>",
             "a3bf4f1b", "' is wrong</Message>"},
        // the web site's sign-in link
        Leak{"<url>https://h/corvane/website/sign_in/SEKRET</url>", "SEKRET", "/sign_in/"},
        Leak{"open https://h/corvane/website/sign_in/SEKRET/destination/services", "SEKRET",
             "/destination/services"}),
    [](const ::testing::TestParamInfo<Leak> &param) { return std::to_string(param.index); });

// Hidden first, cut second: the cut used to drop the end tag that marked the
// secret, and the secret went out whole.
TEST(LogRedaction, CuttingNeverUncoversASecret)
{
    const QString text = QStringLiteral("<hash><first>") + QString(987, QLatin1Char('x')) +
                         QStringLiteral("<sig>SEKRETVALUE42</sig></first></hash>");
    const QString logged = LogRedaction::redactAndCut(text, 1024);
    EXPECT_LE(logged.size(), 1024);
    EXPECT_FALSE(logged.contains(QStringLiteral("SEKRET")));
    EXPECT_TRUE(logged.startsWith(QStringLiteral("<hash><first>xxx")));

    for (qsizetype at = 990; at < 1030; ++at) {
        const QString answer = QString(at, QLatin1Char('a')) +
                               QStringLiteral("<password>hunter2hunter2</password><id>1</id>");
        EXPECT_FALSE(LogRedaction::redactAndCut(answer, 1024).contains(QStringLiteral("hunter")))
            << at;
    }
}

// Each of these took seconds to minutes when every open tag or field looked
// ahead through the rest of the text.
TEST(LogRedaction, RepeatedOpeningsAreHiddenInOnePass)
{
    const struct
    {
        QString unit;
        QString expectedStart;
    } cases[] = {
        {QStringLiteral("<key>"), QStringLiteral("<key>***")},
        {QStringLiteral("password=\""), QStringLiteral("password=***")},
        {QStringLiteral("a://b:c@"), QStringLiteral("a://***@")},
        {QStringLiteral("<![CDATA[<sig>"), QStringLiteral("<![CDATA[<sig>***")},
        {QStringLiteral("%3Ckey%3E"), QStringLiteral("%3Ckey%3E***")},
        {QStringLiteral("Content-Disposition: name=\"key\" "),
         QStringLiteral("Content-Disposition: name=\"key\"***")},
        {QStringLiteral("&amp;lt;key&amp;gt;"), QStringLiteral("&amp;lt;key&amp;gt;***")},
    };
    for (const auto &c : cases) {
        const QString redacted = LogRedaction::redact(c.unit.repeated(40000));
        EXPECT_EQ(redacted, c.expectedStart) << c.unit.toStdString();
    }
}

} // namespace
