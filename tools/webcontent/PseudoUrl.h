#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A whole request (verb, query, headers, body) described inside one
// "cova+http(s)" URL, the form in which the web service can hand a client a
// download that is more than a plain GET.
struct PseudoUrl
{
    using Items = QList<QPair<QString, QString>>;

    QString scheme = QStringLiteral("https"); // of the described request: http or https
    QString authority;                        // host[:port]
    QString path = QStringLiteral("/");
    QString verb; // empty: GET
    Items query;
    Items headers;
    QByteArray body;

    // The encoded URL text, e.g. for a Location header. Item values are
    // encoded twice (once inside their query string, once as an item of the
    // pseudo-URL), never with '+' for a space.
    QByteArray toEncoded() const;

    // "name=value&..." with each name and value percent-encoded.
    static QByteArray encodeItems(const Items &items);
};
