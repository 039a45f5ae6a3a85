/*
 * Serializes a channel title and a list of releases into an RSS 2.0 update feed, returned as the
 * UTF-8 bytes QXmlStreamWriter writes into the array, with one item per release in the list's
 * order.
 */
#include "tools/webcontent/Appcast.h"

#include <QXmlStreamWriter>

QByteArray Appcast::toXml(const QString &channelTitle, const QList<AppcastRelease> &releases)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("rss"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    // The namespace declarations on rss are what let the prefixed element and attribute names
    // below resolve when the feed is parsed.
    writer.writeAttribute(QStringLiteral("xmlns:sparkle"),
                          QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle"));
    writer.writeAttribute(QStringLiteral("xmlns:veltrane"),
                          QStringLiteral("http://www.veltrane.com/xml-namespaces/veltrane"));
    writer.writeStartElement(QStringLiteral("channel"));
    writer.writeTextElement(QStringLiteral("title"), channelTitle);
    // An empty list still yields a well-formed feed holding only the channel title.
    for (const AppcastRelease &release : releases) {
        writer.writeStartElement(QStringLiteral("item"));
        writer.writeTextElement(QStringLiteral("title"), release.title);
        writer.writeTextElement(QStringLiteral("sparkle:releaseNotesLink"),
                                release.releaseNotesUrl);
        writer.writeStartElement(QStringLiteral("enclosure"));
        writer.writeAttribute(QStringLiteral("sparkle:version"), release.version);
        writer.writeAttribute(QStringLiteral("url"), release.installerUrl);
        // Written in decimal, so a release left at the default length appears as "0".
        writer.writeAttribute(QStringLiteral("length"), QString::number(release.length));
        writer.writeAttribute(QStringLiteral("veltrane:sha1"), release.sha1Hex);
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("application/octet-stream"));
        // The first end closes enclosure and the second closes item; they must balance, or the
        // channel and rss ends below would close the wrong elements.
        writer.writeEndElement();
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}
