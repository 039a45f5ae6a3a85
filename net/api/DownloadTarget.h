#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// The request that a download address stands for. The web API hands out
// either a plain address of the content or a "cova+http(s)" address that
// describes a whole request (verb, query, headers, body) inside one URL;
// this is that request, unwrapped, before it becomes an HttpRequest.
struct DownloadTarget
{
    using Pairs = QList<QPair<QString, QString>>;

    int method = 0; // 0 GET, 1 POST (the HttpMethod numbers)
    QUrl url;
    Pairs headers; // in the order given; a later name replaces an earlier one
    QByteArray body;
    // Set for an address whose scheme begins with "cova+" but is none of the
    // two known ones: the url is then left without a scheme.
    bool unknownWrapper = false;

    // The plain request for an address that is no pseudo-URL, the unwrapped
    // one for "cova+http" and "cova+https".
    static DownloadTarget fromUrl(const QUrl &address);

    // A download may only ever reach an http or https server: anything else
    // (file:, ftp:, a scheme-less address) could read local files or other
    // services into the user's folder. Header lines carrying line breaks are
    // refused too, so that a crafted address cannot add headers of its own.
    bool isFetchable() const;
};
