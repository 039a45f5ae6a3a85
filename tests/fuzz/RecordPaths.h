#pragma once

#include <QString>
#include <QStringList>

namespace FuzzTargets {

// A recorded path that names a place below the synced root. Written apart
// from the readers' own check, so that a fault in theirs shows here.
inline bool staysBelowRoot(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList steps = path.split(QLatin1Char('/'));
    return !steps.contains(QStringLiteral("..")) && !steps.contains(QString());
}

} // namespace FuzzTargets
