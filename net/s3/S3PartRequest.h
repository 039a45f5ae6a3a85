#pragma once

#include <QString>
#include <QUrl>

// One part of a multipart S3 upload as the web service signed it.
struct S3PartRequest
{
    QString authorization; // the whole Authorization header value
    QString date;          // the Date header value that was signed
    QUrl url;              // where the part goes
};
