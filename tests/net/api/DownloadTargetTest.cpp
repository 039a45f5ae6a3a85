#include "net/api/DownloadTarget.h"

#include <gtest/gtest.h>

namespace {

QUrl encoded(const char *text)
{
    return QUrl::fromEncoded(QByteArray(text), QUrl::StrictMode);
}

TEST(DownloadTargetTest, PlainAddressIsKeptAsGet)
{
    const QUrl address = encoded("https://store.example:8443/bucket/key%20one?x=1");
    const DownloadTarget target = DownloadTarget::fromUrl(address);
    EXPECT_EQ(target.method, 0);
    EXPECT_EQ(target.url, address);
    EXPECT_TRUE(target.headers.isEmpty());
    EXPECT_TRUE(target.body.isEmpty());
    EXPECT_TRUE(target.isFetchable());
}

TEST(DownloadTargetTest, PseudoUrlUnwrapsVerbQueryHeadersAndBody)
{
    // q = "a=1&b=2", h = "X-Token=t v" (space nested as %2520), b = "word".
    const DownloadTarget target = DownloadTarget::fromUrl(
        encoded("cova+https://files.example:444/dl/doc%201?v=POST&q=a%3D1%26b%3D2"
                "&h=X-Token%3Dt%2520v&b=word&other=dropped#frag"));
    EXPECT_EQ(target.method, 1);
    EXPECT_EQ(target.url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(target.url.authority(), QStringLiteral("files.example:444"));
    EXPECT_EQ(target.url.path(QUrl::FullyEncoded), QStringLiteral("/dl/doc%201"));
    EXPECT_EQ(target.url.query(QUrl::FullyEncoded), QStringLiteral("a=1&b=2"));
    EXPECT_FALSE(target.url.hasFragment());
    ASSERT_EQ(target.headers.size(), 1);
    EXPECT_EQ(target.headers[0].first, QStringLiteral("X-Token"));
    EXPECT_EQ(target.headers[0].second, QStringLiteral("t v"));
    EXPECT_EQ(target.body, QByteArray("word"));
    EXPECT_FALSE(target.unknownWrapper);
    EXPECT_TRUE(target.isFetchable());
}

TEST(DownloadTargetTest, VerbTable)
{
    const struct
    {
        const char *address;
        int method;
    } cases[] = {
        {"cova+http://h/p?v=post", 1}, {"cova+http://h/p?v=PoSt", 1}, {"cova+http://h/p?v=get", 0},
        {"cova+http://h/p?v=put", 0},  {"cova+http://h/p", 0},
    };
    for (const auto &c : cases) {
        const DownloadTarget target = DownloadTarget::fromUrl(encoded(c.address));
        EXPECT_EQ(target.method, c.method) << c.address;
        EXPECT_EQ(target.url.scheme(), QStringLiteral("http")) << c.address;
    }
}

TEST(DownloadTargetTest, EncodedCharactersSurviveNesting)
{
    // The inner query item value "x&y=z +" must reach the target encoded, and
    // a plus is never read as a space.
    const DownloadTarget target = DownloadTarget::fromUrl(
        encoded("cova+https://h/p?q=k%3Dx%2526y%253Dz%2520%252B&q=second%3D2"));
    EXPECT_EQ(target.url.query(QUrl::FullyEncoded), QStringLiteral("k=x%26y%3Dz%20%2B&second=2"));
    EXPECT_TRUE(target.isFetchable());
}

TEST(DownloadTargetTest, LaterHeaderOfOneNameIsKeptLast)
{
    const DownloadTarget target =
        DownloadTarget::fromUrl(encoded("cova+https://h/p?h=A%3D1%26B%3D2%26A%3D3"));
    ASSERT_EQ(target.headers.size(), 3);
    EXPECT_EQ(target.headers.last().first, QStringLiteral("A"));
    EXPECT_EQ(target.headers.last().second, QStringLiteral("3"));
}

TEST(DownloadTargetTest, UnknownWrapperLosesItsSchemeAndIsRefused)
{
    const DownloadTarget target = DownloadTarget::fromUrl(encoded("cova+ftp://h/p?b=x"));
    EXPECT_TRUE(target.unknownWrapper);
    EXPECT_TRUE(target.url.scheme().isEmpty());
    EXPECT_EQ(target.url.host(), QStringLiteral("h"));
    EXPECT_FALSE(target.isFetchable());
}

TEST(DownloadTargetTest, OnlyHttpAndHttpsAreFetchable)
{
    const struct
    {
        const char *address;
        bool fetchable;
    } cases[] = {
        {"http://h/p", true},
        {"https://h/p", true},
        {"cova+https://h/p", true},
        {"file:///etc/passwd", false},
        {"ftp://h/p", false},
        {"gopher://h/p", false},
        {"//h/p", false},
        {"https:///nohost", false},
        {"cova+file:///etc/passwd", false},
        {"cova+https://h/p?h=X%3Da%250D%250AInjected%253A%2520yes", false},
        {"cova+https://h/p?h=Bad%253AName%3Dv", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DownloadTarget::fromUrl(encoded(c.address)).isFetchable(), c.fetchable)
            << c.address;
    }
}

} // namespace
