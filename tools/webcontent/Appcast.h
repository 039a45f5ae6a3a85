#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The update feed: an RSS channel with one item per release, each naming
// its release notes page and its installer with length and SHA-1.
struct AppcastRelease
{
    QString version; // dotted decimal, e.g. 3.0.1
    QString title;
    QString releaseNotesUrl;
    QString installerUrl;
    qint64 length = 0;
    QString sha1Hex;
};

class Appcast
{
public:
    static QByteArray toXml(const QString &channelTitle, const QList<AppcastRelease> &releases);
};
