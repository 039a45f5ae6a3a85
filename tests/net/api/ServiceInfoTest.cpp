/*
 * Checks that ServiceInfo::fromElement turns a service element into its fields, both when every
 * part is present and when parts are missing. Each case goes through the local read helper, which
 * parses the text with TinyXML and passes on the root element.
 */
#include "net/api/ServiceInfo.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {
// The TiXmlDocument is destroyed on return, so the tests only see values that the returned
// ServiceInfo holds itself.
QSharedPointer<ServiceInfo> read(const char *xml)
{
    TiXmlDocument document;
    document.Parse(xml);
    return ServiceInfo::fromElement(document.RootElement());
}
} // namespace

TEST(ServiceInfo, ReadsEveryField)
{
    // The url contains a space, which must come back percent-encoded as %20. The extensions text
    // has extra spaces and mixed case; it must be split on whitespace with the case kept.
    const auto info =
        read("<service><code>flickr</code><name>Flickr</name><url>https://flickr.example"
             "/a b</url><icons><windows>https://icons.example/f.ico</windows></icons>"
             "<support><extensions> jpg  PNG gif</extensions><uploadto>true</uploadto>"
             "</support></service>");
    EXPECT_EQ(info->code, QStringLiteral("flickr"));
    EXPECT_EQ(info->name, QStringLiteral("Flickr"));
    EXPECT_EQ(info->url.toEncoded(), QByteArray("https://flickr.example/a%20b"));
    EXPECT_EQ(info->iconUrl, QUrl(QStringLiteral("https://icons.example/f.ico")));
    EXPECT_EQ(info->extensions,
              QStringList({QStringLiteral("jpg"), QStringLiteral("PNG"), QStringLiteral("gif")}));
    EXPECT_TRUE(info->uploadTo);
}

TEST(ServiceInfo, MissingPartsGiveEmptyValues)
{
    // Only the exact text "true" sets uploadTo: "True" and "1" both read as false. An absent or
    // empty extensions element, or no icons element at all, gives an empty list and an empty icon
    // URL.
    const struct
    {
        const char *xml;
        bool uploadTo;
    } cases[] = {
        {"<service><code>a</code></service>", false},
        {"<service><support><uploadto>True</uploadto></support></service>", false},
        {"<service><support><extensions></extensions><uploadto>1</uploadto></support></service>",
         false},
    };
    for (const auto &c : cases) {
        const auto info = read(c.xml);
        EXPECT_TRUE(info->extensions.isEmpty()) << c.xml;
        EXPECT_EQ(info->uploadTo, c.uploadTo) << c.xml;
        EXPECT_TRUE(info->iconUrl.isEmpty()) << c.xml;
    }
}
