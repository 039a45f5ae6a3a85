/*
 * Checks how HttpRequest renders itself as log text, and how its setters and copies behave.
 * toString gives one angle-bracketed line that starts with the numeric method and the URL.
 * Sections follow only for what was set: fields with secret values replaced, data cut at a fixed
 * length, cookies as a checksum, auth without its password, and file fields sorted by name. Other
 * tests pin the defaults of the answer mode, encoding and redirect flags. They also show that
 * copies keep pointing at the same answer device and that pairsToMap lets a later duplicate key
 * win.
 */
#include "net/http/HttpRequest.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {
// Shared address with a query string, so a test can see the whole URL, query included, copied into
// the log text.
const QUrl Url(QStringLiteral("https://api.localhost/corvane/api/rooms?page=1"));
}

TEST(HttpRequest, PlainGetPrintsOnlyMethodAndUrl)
{
    // The method prints as its enum number, 0 for Get here and 1 for Post below. With nothing else
    // set, no field, data or cookie section follows the URL.
    EXPECT_EQ(HttpRequest(HttpMethod::Get, Url).toString(),
              QStringLiteral("<HttpRequest method=0, url=\"https://api.localhost/corvane/api/"
                             "rooms?page=1\">"));
}

TEST(HttpRequest, LogTextHidesPasswordsAndSecrets)
{
    HttpRequest request(HttpMethod::Post, Url);
    // Mixes two names containing password, a capitalised Password, a signature and one ordinary
    // field, so the test can tell shown values from hidden ones.
    request.setFields({{QStringLiteral("new_password"), QStringLiteral("n3w")},
                       {QStringLiteral("password_confirmation"), QStringLiteral("n3w")},
                       {QStringLiteral("Password"), QStringLiteral("capital")},
                       {QStringLiteral("signature"), QStringLiteral("s1g")},
                       {QStringLiteral("email"), QStringLiteral("me@example.org")}});
    const QString text = request.toString();
    // Each entry ends with a comma and a space, the last one included, which is why the text ends
    // in '}>' below.
    EXPECT_TRUE(text.contains(QStringLiteral("new_password=<removed>, ")));
    EXPECT_TRUE(text.contains(QStringLiteral("password_confirmation=<removed>, ")));
    EXPECT_TRUE(text.contains(QStringLiteral("email=\"me@example.org\", ")));
    // The key test of the log text is case-sensitive; the redaction of
    // secret names still hides the value.
    EXPECT_TRUE(text.contains(QStringLiteral("Password=\"")));
    // Checked against the whole text: no hidden value may appear anywhere, whatever the key
    // matching does.
    for (const char *secret : {"n3w", "capital", "s1g"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(text.startsWith(QStringLiteral("<HttpRequest method=1, url=")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("}>")));
}

TEST(HttpRequest, LongDataIsElidedInsideTheOpeningQuote)
{
    HttpRequest request(HttpMethod::Post, Url);
    request.setData(QByteArray(2000, 'd'));
    const QString text = request.toString();
    // 2000 bytes become an opening quote, 1021 characters and '...', with no closing quote before
    // the final bracket.
    const QString expected =
        QStringLiteral(", data=\"") + QString(1021, QLatin1Char('d')) + QStringLiteral("...>");
    EXPECT_TRUE(text.endsWith(expected)) << text.right(40).toStdString();

    // Short data is quoted in full, so elision applies only past the limit.
    request.setData("short");
    EXPECT_TRUE(request.toString().endsWith(QStringLiteral(", data=\"short\">")));
}

TEST(HttpRequest, CookiesAppearOnlyAsChecksumAndAuthWithoutPassword)
{
    HttpRequest request(HttpMethod::Get, Url);
    // The cookie text is logged only as qChecksum of its bytes, so equal cookies can be matched in
    // logs without being shown.
    request.setCookies(QStringLiteral("cookie-secret"));
    request.auth = QStringLiteral("user:auth-secret");
    const QString text = request.toString();
    EXPECT_TRUE(
        text.contains(QStringLiteral(", cookie:%1").arg(qChecksum(QByteArray("cookie-secret")))));
    // Only the user part before the colon is kept. The check for 'secret' below covers both the
    // cookie and the password.
    EXPECT_TRUE(text.contains(QStringLiteral(", auth=user:")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
}

TEST(HttpRequest, FilePartsAreListedByName)
{
    HttpRequest request(HttpMethod::Post, Url);
    // Given out of key order, and one entry has an empty shown name. The output is sorted a then
    // b, and the empty name still prints as '(as )'.
    request.setFileFields(
        {{QStringLiteral("b"), FileField(QStringLiteral("/x/two"), QString())},
         {QStringLiteral("a"), FileField(QStringLiteral("/x/one"), QStringLiteral("shown"))}});
    EXPECT_TRUE(request.toString().endsWith(
        QStringLiteral(", filefields={a=\"/x/one\" (as shown), b=\"/x/two\" (as ), }>")));
}

TEST(HttpRequest, PresignedAddressIsHidden)
{
    const HttpRequest request(
        HttpMethod::Get,
        QUrl(QStringLiteral("https://b.s3.localhost/k?AWSAccessKeyId=id&Signature=abc&Expires=9")));
    // Signed query parameters of an address like this must not reach the log text.
    EXPECT_FALSE(request.toString().contains(QStringLiteral("Signature=abc")));
}

TEST(HttpRequest, SettersChainAndDefaults)
{
    QBuffer device;
    HttpRequest request(HttpMethod::Put, Url);
    // Defaults: answers are discarded, compressed answers are accepted and redirects are followed.
    EXPECT_EQ(request.answerMode, AnswerMode::Discard);
    EXPECT_TRUE(request.acceptEncoding);
    EXPECT_TRUE(request.followRedirects);
    // Each setter returns the request by reference, which allows the chain.
    request.setAnswerDevice(&device).disableAcceptEncoding().disableRedirects();
    EXPECT_EQ(request.answerMode, AnswerMode::ToDevice);
    EXPECT_EQ(request.answerDevice, &device);
    EXPECT_FALSE(request.acceptEncoding);
    EXPECT_FALSE(request.followRedirects);

    // Copies share the devices, not copies of them.
    const HttpRequest copy = request;
    EXPECT_EQ(copy.answerDevice, &device);
    // Changing the original after copying leaves the copy's answer mode unchanged.
    request.setAnswerToBuffer();
    EXPECT_EQ(request.answerMode, AnswerMode::ToMemory);
    EXPECT_EQ(copy.answerMode, AnswerMode::ToDevice);
}

TEST(HttpRequest, PairsToMapKeepsTheLastValue)
{
    // Key a appears twice, so the later value 3 replaces 1; the map is then ordered by key.
    const auto map = pairsToMap({{QStringLiteral("a"), QStringLiteral("1")},
                                 {QStringLiteral("b"), QStringLiteral("2")},
                                 {QStringLiteral("a"), QStringLiteral("3")}});
    EXPECT_EQ(map, (QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("3")},
                                           {QStringLiteral("b"), QStringLiteral("2")}}));
}
