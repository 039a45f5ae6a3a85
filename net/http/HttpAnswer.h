#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

// What came back from one successful transfer. Made by HttpConnection, read
// by its callers.
class HttpAnswer
{
public:
    int code() const { return code_; }
    QByteArray body() const { return body_; }
    // The value of the named header of the last response, whatever the case
    // of the name; empty when there is none.
    QString header(const QString &name) const;
    QMap<QString, QString> headers() const { return headers_; }
    // Every cookie the connection holds after the transfer, one libcurl
    // cookie-list line each, joined by "\n".
    QString cookies() const { return cookies_; }
    // Where the last response redirects to, for a request with redirects off.
    QUrl redirectUrl() const { return redirectUrl_; }

private:
    friend class HttpConnection;

    int code_ = 0;
    QByteArray body_;
    QMap<QString, QString> headers_; // lower-case name to value
    QString cookies_;
    QUrl redirectUrl_;
};
