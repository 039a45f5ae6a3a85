/*
 * Checks the release routes served by ContentPeers. A test adds releases to its ReleaseFeed; the
 * appcast feed must then link to notes and installers that download intact. The feed checks then
 * cover the enclosure's version, length and SHA-1 attributes, the 404s for unknown files, and the
 * Last-Modified header of replaced icons.
 */
#include "tests/tools/ContentPeers.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <tinyxml.h>

#include <gtest/gtest.h>

namespace {
class ReleaseRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString(); }

    // Sends no session headers, so these routes must answer without a session.
    CurlSession::Response get(const QByteArray &url) const
    {
        CurlSession::Request request;
        request.url = url;
        return peers.curl().execute(request);
    }

    ContentPeers peers;
};
} // namespace

TEST_F(ReleaseRoutesTest, FeedItemsLeadToNotesAndInstallersThatVerify)
{
    const QByteArray installer(300000, 'i');
    ReleaseFeed &feed = peers.content().releases();
    // Two releases with different installers; only the 3.10 one carries the 300000-byte installer
    // checked below.
    feed.addRelease({QStringLiteral("3.0.0"), QStringLiteral("Corvane 3.0.0"),
                     QStringLiteral("<p>first</p>"), QStringLiteral("corvane-3.0.0.bin"), "old"});
    feed.addRelease({QStringLiteral("3.10"), QStringLiteral("Corvane 3.10"),
                     QStringLiteral("<p>Änderungen</p>"), QStringLiteral("corvane-3.10.bin"),
                     installer});

    const CurlSession::Response answer = get(peers.url("/appcasts/linux"));
    ASSERT_EQ(answer.status, 200);
    // The other platform's feed offers the same releases.
    const CurlSession::Response windows = get(peers.url("/appcasts/windows"));
    EXPECT_EQ(windows.status, 200);
    EXPECT_EQ(windows.body, answer.body);
    TiXmlDocument document;
    document.Parse(answer.body.constData());
    ASSERT_FALSE(document.Error());
    const TiXmlElement *item =
        document.RootElement()->FirstChildElement("channel")->FirstChildElement("item");
    ASSERT_NE(item, nullptr);
    // The checks below require the second item to be the 3.10 release.
    item = item->NextSiblingElement("item");
    ASSERT_NE(item, nullptr);
    const TiXmlElement *enclosure = item->FirstChildElement("enclosure");
    EXPECT_STREQ(enclosure->Attribute("sparkle:version"), "3.10");
    EXPECT_STREQ(enclosure->Attribute("length"), "300000");

    // The notes link is followed as given in the feed, and the notes must come back as the UTF-8
    // HTML that was added, umlaut included.
    const CurlSession::Response notes =
        get(item->FirstChildElement("sparkle:releaseNotesLink")->GetText());
    EXPECT_EQ(notes.status, 200);
    EXPECT_EQ(QString::fromUtf8(notes.body), QStringLiteral("<p>Änderungen</p>"));
    const CurlSession::Response file = get(enclosure->Attribute("url"));
    EXPECT_EQ(file.status, 200);
    EXPECT_TRUE(file.body == installer);
    // The veltrane:sha1 attribute must equal the hex SHA-1 of the bytes actually downloaded from
    // the enclosure URL.
    EXPECT_EQ(QCryptographicHash::hash(file.body, QCryptographicHash::Sha1).toHex(),
              QByteArray(enclosure->Attribute("veltrane:sha1")));

    // Neither an installer nor a notes page that was never added may be served.
    EXPECT_EQ(get(peers.url("/appcasts/installers/missing.bin")).status, 404);
    EXPECT_EQ(get(peers.url("/appcasts/notes/9.9.html")).status, 404);
}

TEST_F(ReleaseRoutesTest, IconsCarryTheirLastModifiedTime)
{
    IconStore &icons = peers.content().icons();
    const QDateTime first(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    icons.setIcon(QStringLiteral("photos.png"), "png-1", first);
    CurlSession::Response icon = get(peers.url("/icons/photos.png"));
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.body, "png-1");
    // Last-Modified is the time set on the icon, written as an HTTP date in GMT.
    EXPECT_EQ(icon.headers.value("last-modified"), "Fri, 02 Jan 2026 03:04:05 GMT");

    // Replacing the icon must change both the body and the Last-Modified date, here one day later.
    icons.setIcon(QStringLiteral("photos.png"), "png-2", first.addDays(1));
    icon = get(peers.url("/icons/photos.png"));
    EXPECT_EQ(icon.body, "png-2");
    EXPECT_EQ(icon.headers.value("last-modified"), "Sat, 03 Jan 2026 03:04:05 GMT");
    EXPECT_EQ(get(peers.url("/icons/none.png")).status, 404);
}
