/*
 * Small helpers for the header, number and flag values of the web API.
 */
#include "net/api/ApiValues.h"

#include "core/model/ModelTypes.h"

QMap<QString, QString> userIdHeaders(int userId)
{
    QMap<QString, QString> headers;
    if (userId != 0)
        headers.insert(QStringLiteral("X-UserID"), QString::number(userId));
    return headers;
}

qint64 stringToInt64(const QString &text, qint64 defaultValue)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Overflow also fails the conversion: "9223372036854775808" gives defaultValue.
    return ok ? value : defaultValue;
}

bool parseBool(const QString &text, bool defaultValue)
{
    // Case counts: "False" keeps a true default.
    if (defaultValue)
        return text != QLatin1String("false");
    return text == QLatin1String("true");
}

QString targetSegment(int parentType)
{
    return parentType == ParentType::Room ? QStringLiteral("room") : QStringLiteral("folder");
}
