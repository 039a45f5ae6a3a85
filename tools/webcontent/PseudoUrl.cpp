#include "tools/webcontent/PseudoUrl.h"

#include <QUrl>

QByteArray PseudoUrl::encodeItems(const Items &items)
{
    QByteArrayList parts;
    for (const auto &[name, value] : items) {
        parts << QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return parts.join('&');
}

QByteArray PseudoUrl::toEncoded() const
{
    QByteArrayList items;
    if (!verb.isEmpty()) {
        items << "v=" + QUrl::toPercentEncoding(verb);
    }
    if (!query.isEmpty()) {
        items << "q=" + QUrl::toPercentEncoding(QString::fromLatin1(encodeItems(query)));
    }
    if (!headers.isEmpty()) {
        items << "h=" + QUrl::toPercentEncoding(QString::fromLatin1(encodeItems(headers)));
    }
    if (!body.isEmpty()) {
        items << "b=" + QUrl::toPercentEncoding(QString::fromUtf8(body));
    }
    QByteArray url = "cova+" + scheme.toLatin1() + "://" + authority.toLatin1() +
                     QUrl::toPercentEncoding(path, "/");
    if (!items.isEmpty()) {
        url += '?' + items.join('&');
    }
    return url;
}
