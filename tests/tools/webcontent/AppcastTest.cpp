/*
 * Checks that Appcast::toXml writes each release, in order, as an item of the feed's first
 * channel. Each item carries the release's title, notes link and an enclosure holding its version,
 * url, length and hash. The output is parsed with TinyXML and each item is compared with its
 * release.
 */
#include "tools/webcontent/Appcast.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

TEST(Appcast, EveryReleaseIsAnItemOfTheFirstChannel)
{
    // The second release has '&' in its title and url, an uppercase hash and a length of 5242881
    // (5 MiB plus one byte). Each must come back unchanged after XML escaping.
    const QList<AppcastRelease> releases{
        {QStringLiteral("3.0.0"), QStringLiteral("Corvane 3.0.0"),
         QStringLiteral("https://h/appcasts/notes/3.0.0.html"),
         QStringLiteral("https://h/appcasts/installers/a.bin"), 10,
         QStringLiteral("0123456789abcdef0123456789abcdef01234567")},
        {QStringLiteral("3.10"), QStringLiteral("Corvane 3.10 & more"),
         QStringLiteral("https://h/appcasts/notes/3.10.html"),
         QStringLiteral("https://h/appcasts/installers/b.bin?x=1&y=2"), 5242881,
         QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01")},
    };
    const QByteArray xml = Appcast::toXml(QStringLiteral("Corvane"), releases);

    TiXmlDocument document;
    document.Parse(xml.constData());
    // Stops before RootElement is used, since a document that failed to parse may have none.
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    const TiXmlElement *channel = document.RootElement()->FirstChildElement("channel");
    ASSERT_NE(channel, nullptr);
    int index = 0;
    for (const TiXmlElement *item = channel->FirstChildElement("item"); item != nullptr;
         item = item->NextSiblingElement("item"), ++index) {
        // Stops on a surplus item before releases.at would be asked for an index past the end.
        ASSERT_LT(index, releases.size());
        const AppcastRelease &release = releases.at(index);
        EXPECT_EQ(QString::fromUtf8(item->FirstChildElement("title")->GetText()), release.title);
        EXPECT_EQ(QString::fromUtf8(item->FirstChildElement("sparkle:releaseNotesLink")->GetText()),
                  release.releaseNotesUrl);
        const TiXmlElement *enclosure = item->FirstChildElement("enclosure");
        ASSERT_NE(enclosure, nullptr);
        EXPECT_EQ(QString::fromUtf8(enclosure->Attribute("sparkle:version")), release.version);
        EXPECT_EQ(QString::fromUtf8(enclosure->Attribute("url")), release.installerUrl);
        // The length attribute is compared as decimal text, e.g. "5242881".
        EXPECT_EQ(QString::fromUtf8(enclosure->Attribute("length")),
                  QString::number(release.length));
        EXPECT_EQ(QString::fromUtf8(enclosure->Attribute("veltrane:sha1")), release.sha1Hex);
    }
    // Catches a feed with fewer items than releases, which the loop alone would pass.
    EXPECT_EQ(index, releases.size());
}
