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
        Case{"auth_key=abc auth_token=def key=ghi", "auth_key=*** auth_token=*** key=***"},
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
        Case{"authorization:AWS AK:sig", "authorization: ***"},
        // addresses: pre-signed query strings go as a whole
        Case{"GET https://b.s3.example/o?AWSAccessKeyId=AK&Expires=1&Signature=s%2B done",
             "GET https://b.s3.example/o?*** done"},
        Case{"PUT https://b/o?partNumber=2&uploadId=u&X-Amz-Signature=ab", "PUT https://b/o?***"},
        Case{"<url>https://b/o?Expires=1&amp;Signature=x</url>", "<url>https://b/o?***</url>"},
        Case{"https://h/api/x?page=1&auth_token=t#frag",
             "https://h/api/x?page=1&auth_token=***#frag"},
        Case{"https://user:pw@h/p", "https://user:***@h/p"},
        Case{"https://h/corvane/api/rooms?page=2&count=20",
             "https://h/corvane/api/rooms?page=2&count=20"},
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
    for (const char *name : {"password", "Password", "user[password]", "user%5Bpassword%5D",
                             "auth_key", "key", "auth_token", "policy", "signature", "sig",
                             "s3accesskey", "authorization", "Cookie", "Set-Cookie"})
        EXPECT_TRUE(LogRedaction::isSecretName(QString::fromUtf8(name))) << name;
    for (const char *name :
         {"", "passwords", "user[email]", "keyword", "password[x]", "monkey", "X-UserID"})
        EXPECT_FALSE(LogRedaction::isSecretName(QString::fromUtf8(name))) << name;
}

} // namespace
