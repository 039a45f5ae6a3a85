#include "tools/webcontent/HttpDate.h"

#include <QLocale>

QString HttpDate::format(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           QStringLiteral(" GMT");
}
