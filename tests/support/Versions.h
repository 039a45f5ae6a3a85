#pragma once

#include "core/base/VPath.h"

#include <QString>
#include <QStringList>

// Release numbers relative to the running program's version, so that tests of
// the updater hold whatever version the build carries.
namespace versions {
inline int part(int index)
{
    const QStringList parts = Constants::Version.split(QLatin1Char('.'));
    return index < parts.size() ? parts.at(index).toInt() : 0;
}

// "major.minor" of the running version.
inline QString runningShortForm()
{
    return QStringLiteral("%1.%2").arg(part(0)).arg(part(1));
}

// A release steps minor versions after the running one ("major.minor+steps").
inline QString after(int steps)
{
    return QStringLiteral("%1.%2").arg(part(0)).arg(part(1) + steps);
}

// A release of the previous major version.
inline QString previousMajor(const QString &rest)
{
    return QStringLiteral("%1.%2").arg(part(0) - 1).arg(rest);
}
} // namespace versions
