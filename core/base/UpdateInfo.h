#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// One release that the update feed offers: what the update dialog shows and
// what the downloaded installer must match.
struct UpdateInfo
{
    QString version;
    QString title;
    QUrl releaseNotesLink;
    QString releaseNotes;
    QUrl url;
    qint64 length = 0;
    QByteArray sha1; // 20 raw bytes; empty when the feed gave none
};
