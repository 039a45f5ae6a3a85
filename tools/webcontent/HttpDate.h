#pragma once

#include <QDateTime>
#include <QString>

// RFC 1123 dates in GMT, the form of the Date and Last-Modified headers.
namespace HttpDate {
QString format(const QDateTime &when);
}
