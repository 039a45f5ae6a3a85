/*
 * Checks how PseudoUrl packs a whole request into one URL with a cova+ scheme prefix, and that
 * QUrl and QUrlQuery can unpack it again.
 */
#include "tools/webcontent/PseudoUrl.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

TEST(PseudoUrl, EncodesEachItemTwiceAndNeverUsesPlus)
{
    PseudoUrl url;
    url.authority = QStringLiteral("api.localhost:8443");
    url.path = QStringLiteral("/corvane/pseudo/1");
    url.verb = QStringLiteral("POST");
    url.query = {{QStringLiteral("a"), QStringLiteral("1")},
                 {QStringLiteral("b"), QStringLiteral("2")}};
    url.headers = {{QStringLiteral("X-Test"), QStringLiteral("hello world")}};
    url.body = "word & more";
    // The query and the headers are first built as inner query strings, then encoded again as
    // outer values, so the space in "hello world" becomes %20 and then %2520. The body is encoded
    // once, and spaces become %20, never plus.
    EXPECT_EQ(url.toEncoded(), QByteArray("cova+https://api.localhost:8443/corvane/pseudo/1"
                                          "?v=POST&q=a%3D1%26b%3D2&h=X-Test%3Dhello%2520world"
                                          "&b=word%20%26%20more"));
}

TEST(PseudoUrl, DecodesBackToTheDescribedRequest)
{
    PseudoUrl url;
    // The given scheme is kept behind the cova+ prefix, so http turns into cova+http.
    url.scheme = QStringLiteral("http");
    url.authority = QStringLiteral("localhost:9000");
    url.path = QStringLiteral("/bucket/a key");
    url.query = {{QStringLiteral("x"), QStringLiteral("a&b=c")}};
    url.headers = {{QStringLiteral("Range"), QStringLiteral("bytes=0-9")}};

    const QUrl parsed = QUrl::fromEncoded(url.toEncoded(), QUrl::StrictMode);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.scheme(), QStringLiteral("cova+http"));
    EXPECT_EQ(parsed.authority(), QStringLiteral("localhost:9000"));
    EXPECT_EQ(parsed.path(), QStringLiteral("/bucket/a key"));
    const QUrlQuery outer(parsed);
    // No verb and no body are set here, so the v and b items are left out rather than sent empty.
    EXPECT_FALSE(outer.hasQueryItem(QStringLiteral("v")));
    EXPECT_FALSE(outer.hasQueryItem(QStringLiteral("b")));
    // Decoding the outer q value gives an inner query that still holds "a&b=c" as one value.
    const QUrlQuery inner(outer.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
    EXPECT_EQ(inner.queryItemValue(QStringLiteral("x"), QUrl::FullyDecoded),
              QStringLiteral("a&b=c"));
    const QUrlQuery headers(outer.queryItemValue(QStringLiteral("h"), QUrl::FullyDecoded));
    EXPECT_EQ(headers.queryItemValue(QStringLiteral("Range"), QUrl::FullyDecoded),
              QStringLiteral("bytes=0-9"));
}
