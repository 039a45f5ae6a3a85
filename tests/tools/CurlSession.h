#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// A small libcurl client for driving the double over real HTTPS the way the
// program does: literal form field names, manual or followed redirections,
// and the "cova+http(s)" download pseudo-URLs unwrapped.
class CurlSession
{
public:
    struct FormPart
    {
        QByteArray name;
        QByteArray value;
        QString fileName; // non-empty: the part is a file with this name
    };

    struct Request
    {
        QByteArray method = "GET";
        QByteArray url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QList<FormPart> form; // non-empty: multipart/form-data body
        bool followRedirects = false;
    };

    struct Response
    {
        int curlCode = 0;
        long status = 0;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray redirectUrl;
    };

    explicit CurlSession(QString caFile);

    Response execute(const Request &request) const;

    // What the program does with a revision URL: ask the API (no redirection
    // followed), then fetch where it points, a pseudo-URL unwrapped by the
    // program's own DownloadTarget.
    Response download(const QByteArray &revisionUrl) const;
    static Request requestForRedirect(const QByteArray &location);

    static QByteArray encodeQuery(const QList<QPair<QString, QString>> &items);

private:
    QString caFile_;
};
